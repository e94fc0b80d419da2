// GET over libcurl: certificates checked against the system trust store, proxies from the
// usual environment variables, redirects followed within http and https.
#include "http.hpp"

// Calls go through the pointers below, not through the header's type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <optional>

#include "text.hpp"

namespace parlix::shell::updater {
namespace {

// Shared by the three callbacks through their user pointer. It lives on http_get's stack, so it
// must outlive easy_perform.
struct Transfer {
  std::vector<std::uint8_t> body;
  // 0 means no limit on the body size.
  std::size_t max_body = 0;
  bool too_large = false;
  std::string reason;
  // The low-speed rule, on the injected clock: each window of `low_speed_time` must bring at
  // least `low_speed_bytes` per second.
  const HttpLimits* limits = nullptr;
  const Clock* clock = nullptr;
  Clock::TimePoint window_start;
  curl_off_t window_bytes = 0;
  bool too_slow = false;
};

// With no injected clock, the steady clock is used.
Clock::TimePoint now(const Clock* clock) {
  return clock ? clock->now() : std::chrono::steady_clock::now();
}

// libcurl calls this about once a second also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  // Example: low_speed_bytes 1000 and low_speed_time 30 s. If only 20000 new bytes have arrived
  // after 30 s, that is below 1000 × 30, so the transfer aborts. Otherwise a new window starts
  // from this point.
  auto& t = *static_cast<Transfer*>(user);
  auto at = now(t.clock);
  auto elapsed = at - t.window_start;
  if (elapsed < t.limits->low_speed_time) return 0;
  double seconds = std::chrono::duration<double>(elapsed).count();
  if (static_cast<double>(received - t.window_bytes) <
      static_cast<double>(t.limits->low_speed_bytes) * seconds) {
    t.too_slow = true;
    return 1;  // aborts the transfer
  }
  t.window_start = at;
  t.window_bytes = received;
  return 0;
}

// Returning fewer bytes than were given makes libcurl stop with a write error. Example: with
// max_body 1000, 900 bytes held and a 200-byte chunk arriving, 1100 exceeds the limit, so nothing
// more is kept.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (t.max_body != 0 && t.body.size() + n > t.max_body) {
    t.too_large = true;
    return 0;  // aborts the transfer
  }
  t.body.insert(t.body.end(), data, data + n);
  return n;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  // Cleared on every status line, so after a redirect or an interim response the last one wins. In
  // "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving "Not Found". "HTTP/2 200" has no
  // second space and leaves the reason empty.
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t.reason.clear();
    auto code = line.find(' ');
    auto phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (phrase != std::string_view::npos) {
      line.remove_prefix(phrase + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
      t.reason = std::string(line);
    }
  }
  return size * count;
}

// libcurl is loaded with the first request, not with the program: with the TLS, LDAP and SSH
// libraries it brings, loading it costs start-up time and memory, and the first check for an
// update comes long after start-up.
struct Curl {
  // decltype gives each pointer the exact prototype from the header, so calls through it are still
  // checked by the compiler.
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The library once loaded and set up, or nothing when it cannot be.
const Curl* curl() {
  // A function-local static is initialised once, even with concurrent callers. A failure is kept
  // as well, so later calls return null without trying again. The library handle is never closed
  // here, so the pointers stay valid.
  static const std::optional<Curl> loaded = []() -> std::optional<Curl> {
    // The name the build links against on Debian and its derivatives.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::nullopt;
    Curl c{};
    bool found = true;
    // All lookups run even after one fails; any missing symbol makes the whole load fail.
    const auto take = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      found = found && function;
    };
    take(c.global_init, "curl_global_init");
    take(c.easy_init, "curl_easy_init");
    take(c.easy_setopt, "curl_easy_setopt");
    take(c.easy_perform, "curl_easy_perform");
    take(c.easy_getinfo, "curl_easy_getinfo");
    take(c.easy_cleanup, "curl_easy_cleanup");
    take(c.easy_strerror, "curl_easy_strerror");
    take(c.slist_append, "curl_slist_append");
    take(c.slist_free_all, "curl_slist_free_all");
    // Global setup runs once, before any easy handle exists.
    if (!found || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
    return c;
  }();
  return loaded ? &*loaded : nullptr;
}

// `c` is declared before `handle`, so it is set when easy_init runs. The destructor frees the
// header list and the handle on every return path of http_get.
struct Easy {
  const Curl& c;
  CURL* handle = c.easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    c.slist_free_all(headers);
    c.easy_cleanup(handle);
  }
};

}  // namespace

// A fixed phrase for common codes; for any other code it is empty, and http_get then uses the
// server's own phrase.
std::string_view canonical_reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

Result<HttpResponse> http_get(const std::string& url, const char* accept, const HttpLimits& limits,
                              const Clock* clock) {
  const Curl* c = curl();
  if (!c) return fail("the HTTP client could not be loaded");
  Easy easy{*c};
  if (!easy.handle) return fail("the HTTP client could not be initialised");
  Transfer transfer{.max_body = limits.max_body, .limits = &limits, .clock = clock};
  // The first low-speed window is measured from here, just before the transfer starts.
  transfer.window_start = now(clock);
  // libcurl writes a message here only on failure; zeroing it lets the empty case fall back to
  // easy_strerror.
  char error[CURL_ERROR_SIZE] = {};
  CURL* h = easy.handle;
  easy.headers = c->slist_append(easy.headers, (std::string("Accept: ") + accept).c_str());

  c->easy_setopt(h, CURLOPT_URL, url.c_str());
  c->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  c->easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  c->easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
  c->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  c->easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // An empty string asks for every encoding libcurl supports and has it decode the body.
  c->easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  c->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c->easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  c->easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  // Progress callbacks are off by default; without this, on_progress and the low-speed rule never
  // run.
  c->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  c->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  c->easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  c->easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(limits.total.count()));
  // This lets libcurl refuse early when the announced length is too large. on_body still catches
  // bodies that announce no length.
  if (limits.max_body != 0) {
    c->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  }
  c->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  c->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  c->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  c->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  CURLcode code = c->easy_perform(h);
  // An aborted callback also yields a libcurl error code, so the size and speed causes are checked
  // first to give the real reason.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(fmt("the answer of {} is larger than the limit of {} bytes", url, limits.max_body));
  }
  if (transfer.too_slow) {
    return fail(
        fmt("error sending request for url ({}): Operation too slow. Less than {} "
            "bytes/sec transferred the last {} seconds",
            url, limits.low_speed_bytes, limits.low_speed_time.count()));
  }
  if (code != CURLE_OK) {
    return fail(fmt("error sending request for url ({}): {}", url,
                    error[0] ? error : c->easy_strerror(code)));
  }
  // Any completed response is returned with its status, including error statuses; only transport
  // failures become errors.
  long status = 0;
  c->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  auto reason = canonical_reason(status);
  return HttpResponse{status, reason.empty() ? transfer.reason : std::string(reason),
                      std::move(transfer.body)};
}

}  // namespace parlix::shell::updater
