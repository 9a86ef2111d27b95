// What the system tells of a process or a thread in its /proc stat file.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mivo_test {

// The fields of the stat file at `path` from the third on (the state first), or none when it cannot be
// read. The name before them, in parentheses, may hold spaces and parentheses of its own.
inline std::vector<std::string> stat_fields(const std::string& path) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream text(line.substr(name_end + 1));
    std::vector<std::string> fields;
    for (std::string field; text >> field;) fields.push_back(field);
    return fields;
}

}  // namespace mivo_test
