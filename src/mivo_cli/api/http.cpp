#include "mivo_cli/api/http.hpp"

#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "mivo_cli/display.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/url.hpp"
#include "mivo_cli/utils.hpp"

namespace mivo_cli::api::http {

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

void initialise_curl_once() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) throw RequestError(curl_easy_strerror(result));
}

// One transfer's reply as curl delivers it; curl holds a pointer to it while the transfer runs.
struct Transfer {
    CURL* easy = nullptr;
    std::string body;
    bool too_large = false;
    bool sized = false;           // the body's buffer was made as long as the reply announced
    std::size_t pages_taken = 0;  // that buffer has its pages up to here
    // The blank line that ends the reply's head has arrived. curl takes a connection that closes
    // inside the head for a reply without a body.
    bool head_ended = false;
    char error[CURL_ERROR_SIZE] = {};
};

extern "C" size_t note_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // An interim reply (1xx) has a head of its own before the final one.
    if (line.starts_with("HTTP/")) transfer.head_ended = false;
    if (line == "\r\n" || line == "\n") transfer.head_ended = true;
    return line.size();
}

// The pages of a large reply's buffer, taken a stretch at a time ahead of the text: one fault per page as
// the text comes in costs far more on some machines. The pages taken are never more than 64 KiB or twice
// what has come, so a reply that announces more than it sends costs about what it sent. Only advice: where
// the kernel or the C library's headers (before glibc 2.35) do not know the call, the pages come as before.
void take_pages([[maybe_unused]] Transfer& transfer, [[maybe_unused]] std::size_t needed) {
#ifdef MADV_POPULATE_WRITE
    static constexpr std::size_t PAGE = 4096;
    static constexpr std::size_t LEAST_STRETCH = 64 * 1024;
    const std::string& buffer = transfer.body;
    if (!transfer.sized || needed <= transfer.pages_taken || needed > buffer.capacity()) return;
    const std::size_t to =
        std::min(buffer.capacity(), std::max({needed, 2 * transfer.pages_taken, LEAST_STRETCH}));
    const auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
    const auto start = (base + transfer.pages_taken + PAGE - 1) / PAGE * PAGE;
    const auto end = (base + to) / PAGE * PAGE;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
    transfer.pages_taken = to;
#endif
}

extern "C" size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length > MAX_REPLY_BYTES - transfer.body.size()) {
        transfer.too_large = true;
        return 0;  // aborts the transfer
    }
    // A large reply would otherwise be copied each time the text doubles.
    curl_off_t announced = -1;
    if (transfer.body.empty() &&
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
        transfer.body.reserve(std::min(static_cast<size_t>(announced), MAX_REPLY_BYTES));
        transfer.sized = true;
    }
    take_pages(transfer, transfer.body.size() + length);
    transfer.body.append(data, length);
    return length;
}

[[noreturn]] void throw_transfer_error(CURLcode code, const Transfer& transfer) {
    const std::string text = transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(code);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
            throw ConnectError(text);
        case CURLE_OPERATION_TIMEDOUT:
            throw TimeoutError(text);
        default:
            throw RequestError(text);
    }
}

template <typename T>
void set_option(CURL* easy, CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(easy, option, value);
    if (result != CURLE_OK) throw RequestError(curl_easy_strerror(result));
}

std::unique_ptr<curl_slist, SlistCleanup> header_list(const Headers& headers, bool has_body) {
    std::unique_ptr<curl_slist, SlistCleanup> list;
    const auto append = [&list](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) throw RequestError("out of memory while building the request headers");
        (void)list.release();
        list.reset(grown);
    };
    for (const auto& [name, value] : headers) {
        // A line break or NUL would end the header early and let the value inject headers of its own.
        if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            throw RequestError("header " + name + " holds a line break or NUL");
        }
        // curl drops a header whose value is empty or blank; "Name;" sends it with an empty value. A blank
        // value cannot go out as it is anyway: the receiver strips blanks around a header's value.
        const bool blank = value.find_first_not_of(" \t\v\f") == std::string::npos;
        append(blank ? name + ";" : name + ": " + value);
    }
    // Without a body, no content type: curl would otherwise announce a form for a POST.
    append(has_body ? "Content-Type: application/json" : "Content-Type:");
    return list;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<Origin> origin_of(const std::string& url) {
    const std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const auto part = [&parsed](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
        char* raw = nullptr;
        if (curl_url_get(parsed.get(), which, &raw, flags) != CURLUE_OK) return std::nullopt;
        const std::unique_ptr<char, CurlFree> owned(raw);
        return lower(owned.get());
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

// 307 and 308 repeat the request as it was; 303 turns it into a GET, and so do 301 and 302 for a
// POST, as browsers and the common HTTP clients do.
bool redirect_becomes_get(long status, const std::string& method) {
    if (status == 303) return method != "GET";
    if (status == 301 || status == 302) return method == "POST";
    return false;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Reply {
    long status = 0;
    std::string body;
    std::optional<std::string> redirect_to;
};

}  // namespace

struct Session::Handles {
    // Declared in this order so the multi handle, which holds the open connections, goes first.
    std::unique_ptr<CURL, EasyCleanup> easy{curl_easy_init()};
    std::unique_ptr<CURLM, MultiCleanup> multi{curl_multi_init()};
};

namespace {

// Attaches the easy handle to the multi handle for one transfer; detaching aborts an unfinished one.
class Attachment {
  public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        const CURLMcode result = curl_multi_add_handle(multi_, easy_);
        if (result != CURLM_OK) throw RequestError(curl_multi_strerror(result));
    }
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

  private:
    CURLM* multi_;
    CURL* easy_;
};

// Runs the transfer through the multi handle, so the wait also watches the interrupt self-pipe.
CURLcode run(CURLM* multi, CURL* easy, std::chrono::milliseconds idle_limit) {
    using Clock = std::chrono::steady_clock;
    const Attachment attachment(multi, easy);
    auto last_activity = Clock::now();
    for (;;) {
        terminal::throw_if_interrupted();
        int running = 0;
        CURLMcode status = curl_multi_perform(multi, &running);
        if (status != CURLM_OK) throw RequestError(curl_multi_strerror(status));
        if (running == 0) break;

        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_activity);
        if (idle >= idle_limit) {
            throw TimeoutError("Operation timed out: no data from the server for " +
                               std::to_string(idle_limit.count()) + " milliseconds");
        }
        const int wait_ms = static_cast<int>(std::max<long long>(1, (idle_limit - idle).count()));
        curl_waitfd interrupt{terminal::interrupt_fd(), CURL_WAIT_POLLIN, 0};
        const unsigned int extra = interrupt.fd >= 0 ? 1 : 0;
        int ready = 0;
        status = curl_multi_wait(multi, extra != 0 ? &interrupt : nullptr, extra, wait_ms, &ready);
        if (status != CURLM_OK) throw RequestError(curl_multi_strerror(status));
        // A connection of the transfer that became ready has taken or sent bytes, however few: curl's own
        // counts move only with a whole header line or a piece of the body.
        if (ready > (interrupt.revents != 0 ? 1 : 0)) last_activity = Clock::now();
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    return result;
}

// The method and the body: a POST or PUT sends one (empty when none is given), anything else none.
void set_method(CURL* easy, const std::string& method, const std::optional<std::string>& body) {
    if (method == "POST") {
        // curl sends a request again on a new connection when a reused one dies before the reply: a
        // request that is not safe to repeat gets a connection of its own, which curl never retries on.
        set_option(easy, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (method == "POST" || method == "PUT") {
        const std::string payload = body.value_or("");
        set_option(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        set_option(easy, CURLOPT_COPYPOSTFIELDS, payload.c_str());
        if (method == "PUT") set_option(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
        set_option(easy, CURLOPT_HTTPGET, 1L);
        if (method != "GET") set_option(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// The reply of a transfer that ended, or the error it ended in.
Reply take_reply(CURL* easy, CURLcode result, Transfer& transfer) {
    if (transfer.too_large) {
        throw RequestError("the reply body is larger than " + std::to_string(MAX_REPLY_BYTES) + " bytes");
    }
    if (result != CURLE_OK) throw_transfer_error(result, transfer);
    if (!transfer.head_ended)
        throw RequestError("the connection closed before the reply's head was complete");

    Reply reply;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(transfer.body);
    char* location = nullptr;
    if (is_redirect(reply.status) && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
        reply.redirect_to = location;
    }
    return reply;
}

Reply perform(CURL* easy, CURLM* multi, const Timeouts& timeouts, const std::string& method,
              const std::string& url, const Headers& headers, const std::optional<std::string>& body) {
    // Resets the options only; the open connections stay in the multi handle.
    curl_easy_reset(easy);
    Transfer transfer;
    transfer.easy = easy;
    const auto header_lines = header_list(headers, body.has_value());

    set_option(easy, CURLOPT_URL, url.c_str());
    set_option(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(easy, CURLOPT_NOSIGNAL, 1L);
    set_option(easy, CURLOPT_FOLLOWLOCATION, 0L);
    set_option(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    set_option(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    set_option(easy, CURLOPT_HTTPHEADER, header_lines.get());
    set_option(easy, CURLOPT_ERRORBUFFER, transfer.error);
    set_option(easy, CURLOPT_WRITEFUNCTION, append_body);
    set_option(easy, CURLOPT_WRITEDATA, &transfer);
    set_option(easy, CURLOPT_HEADERFUNCTION, note_header);
    set_option(easy, CURLOPT_HEADERDATA, &transfer);
    set_method(easy, method, body);

    const CURLcode result = run(multi, easy, timeouts.idle);
    return take_reply(easy, result, transfer);
}

}  // namespace

Session::Session(Timeouts timeouts) : timeouts_(timeouts) {}

Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Response Session::send(const Request& request) {
    // Made on the first request, so a command that sends none never starts curl or its TLS library.
    if (!handles_) {
        initialise_curl_once();
        auto handles = std::make_unique<Handles>();
        if (!handles->easy || !handles->multi) throw RequestError("could not create an HTTP session");
        handles_ = std::move(handles);
    }
    // curl would take a URL without a scheme for a plain http one, and send the credentials in the clear.
    if (!has_http_scheme(request.url)) {
        throw RequestError("only http:// and https:// URLs are allowed: " + redact_url(request.url));
    }
    const std::optional<Origin> origin = origin_of(request.url);
    std::string method = request.method;
    std::string url = request.url;
    std::optional<std::string> body = request.json_body;
    for (int redirects = 0;; ++redirects) {
        Reply reply = perform(handles_->easy.get(), handles_->multi.get(), timeouts_, method, url,
                              request.headers, body);
        if (!reply.redirect_to) return Response{reply.status, std::move(reply.body)};
        // The headers carry the client key and the token: they never leave the origin.
        if (!origin || origin_of(*reply.redirect_to) != origin) {
            throw RequestError("refused to follow a redirect to another origin: " +
                               escape_non_json(redact_url(*reply.redirect_to)));
        }
        if (redirects == MAX_REDIRECTS) {
            throw RequestError("more than " + std::to_string(MAX_REDIRECTS) + " redirects");
        }
        if (redirect_becomes_get(reply.status, method)) {
            method = "GET";
            body.reset();
        }
        url = std::move(*reply.redirect_to);
    }
}

}  // namespace mivo_cli::api::http
