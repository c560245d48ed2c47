// SPDX-License-Identifier: MIT
// The only translation unit that sees libcurl.
#include "platform/CurlEngine.hpp"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/LibraryThreads.hpp"
#include "platform/SystemLog.hpp"
#include "platform/TransportSettings.hpp"
#include "platform/WorkerPool.hpp"
#include "platform/ProcessExit.hpp"

namespace pelto::platform::detail {

// ---- error mapping ----------------------------------------------------------------------------

namespace {

struct CurlErrorRow {
  CURLcode curl;
  URLErrorCode url;
};

// The one table from libcurl's codes to URL-error codes; docs/url-loading.md repeats it.
// Codes not listed map to URLErrorCode::unknown (-1). COULDNT_CONNECT and COULDNT_RESOLVE_HOST
// become notConnectedToInternet when the machine has no usable network (see below).
constexpr CurlErrorRow kCurlErrorTable[] = {
    // Only http(s) URLs reach the engine: this is a reply that is not HTTP at all (HTTP/0.9).
    {CURLE_UNSUPPORTED_PROTOCOL, URLErrorCode::badServerResponse},
    {CURLE_URL_MALFORMAT, URLErrorCode::badURL},
    {CURLE_COULDNT_RESOLVE_PROXY, URLErrorCode::cannotFindHost},
    {CURLE_COULDNT_RESOLVE_HOST, URLErrorCode::cannotFindHost},
    {CURLE_COULDNT_CONNECT, URLErrorCode::cannotConnectToHost},
    {CURLE_WEIRD_SERVER_REPLY, URLErrorCode::badServerResponse},
    {CURLE_HTTP2, URLErrorCode::networkConnectionLost},
    {CURLE_PARTIAL_FILE, URLErrorCode::networkConnectionLost},
    {CURLE_OPERATION_TIMEDOUT, URLErrorCode::timedOut},
    {CURLE_SSL_CONNECT_ERROR, URLErrorCode::secureConnectionFailed},
    {CURLE_ABORTED_BY_CALLBACK, URLErrorCode::cancelled},
    {CURLE_TOO_MANY_REDIRECTS, URLErrorCode::httpTooManyRedirects},
    {CURLE_GOT_NOTHING, URLErrorCode::networkConnectionLost},
    {CURLE_SSL_ENGINE_NOTFOUND, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_ENGINE_SETFAILED, URLErrorCode::secureConnectionFailed},
    {CURLE_SEND_ERROR, URLErrorCode::networkConnectionLost},
    {CURLE_RECV_ERROR, URLErrorCode::networkConnectionLost},
    {CURLE_SSL_CERTPROBLEM, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_CIPHER, URLErrorCode::secureConnectionFailed},
    {CURLE_PEER_FAILED_VERIFICATION, URLErrorCode::serverCertificateUntrusted},
    {CURLE_BAD_CONTENT_ENCODING, URLErrorCode::cannotDecodeContentData},
    {CURLE_SSL_ENGINE_INITFAILED, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_CACERT_BADFILE, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_SHUTDOWN_FAILED, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_CRL_BADFILE, URLErrorCode::secureConnectionFailed},
    {CURLE_SSL_ISSUER_ERROR, URLErrorCode::serverCertificateUntrusted},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, URLErrorCode::serverCertificateUntrusted},
    {CURLE_SSL_INVALIDCERTSTATUS, URLErrorCode::serverCertificateUntrusted},
    {CURLE_HTTP2_STREAM, URLErrorCode::networkConnectionLost},
    {CURLE_READ_ERROR, URLErrorCode::requestBodyStreamExhausted},
};

bool isUnreachableNetworkErrno(int osErrno) { return osErrno == ENETUNREACH || osErrno == ENETDOWN; }

// Any interface other than loopback that is up, running and has an IP address.
bool hasNetworkInterface() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return true;  // cannot tell: do not claim "offline"
  bool found = false;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    int family = entry->ifa_addr->sa_family;
    unsigned flags = entry->ifa_flags;
    found = (family == AF_INET || family == AF_INET6) && (flags & IFF_UP) && (flags & IFF_RUNNING) &&
            !(flags & IFF_LOOPBACK);
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

URLErrorCode urlErrorCodeForCurl(int curlCode, int osErrno, bool offline) noexcept {
  auto code = static_cast<CURLcode>(curlCode);
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
    if (offline || (code == CURLE_COULDNT_CONNECT && isUnreachableNetworkErrno(osErrno))) {
      return URLErrorCode::notConnectedToInternet;
    }
  }
  for (const auto& row : kCurlErrorTable) {
    if (row.curl == code) return row.url;
  }
  return URLErrorCode::unknown;
}

bool isNeverResolvedHost(std::string_view host) noexcept {
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kLabel = "invalid";
  if (host.size() < kLabel.size()) return false;
  const auto last = host.substr(host.size() - kLabel.size());
  const bool named = std::equal(last.begin(), last.end(), kLabel.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  return named && (host.size() == kLabel.size() || host[host.size() - kLabel.size() - 1] == '.');
}

bool isLoopbackHost(std::string_view host) noexcept {
  if (host == "localhost" || host == "::1" || host.ends_with(".localhost")) return true;
  if (!host.starts_with("127.")) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
}

// ---- engine -------------------------------------------------------------------------------------

namespace {

thread_local bool tIsIOThread = false;

constexpr std::size_t kUploadChunk = 64 * 1024;
constexpr std::size_t kIdleHandlesKept = 32;
constexpr long kMaxConnectionsPerHost = 6;
constexpr long kConnectionCacheSize = 64;
constexpr auto kLongestPoll = std::chrono::milliseconds(1000);

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

bool isSafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool hasLimit(CurlEngine::Seconds limit) { return std::isfinite(limit.count()) && limit.count() > 0; }

// Limits beyond a year are as good as none and would overflow the clock's arithmetic.
CurlEngine::Clock::duration clockDuration(CurlEngine::Seconds limit) {
  constexpr CurlEngine::Seconds kYear{365.0 * 24 * 3600};
  return std::chrono::duration_cast<CurlEngine::Clock::duration>(std::min(limit, kYear));
}

// A request's body stream as the worker pool reads it: opened on the first read, closed once,
// either by the read that reaches its end or fails, or when the transfer ends before that. The
// lock keeps that close from overlapping a read in progress.
struct BodyStream {
  std::mutex mutex;
  std::shared_ptr<InputStream> stream;
  bool opened = false;
  bool closed = false;

  void closeOnce() {  // with `mutex` held
    if (opened && !closed) stream->close();
    closed = true;
  }
};

// One read of a body stream, done off the I/O thread because the stream is host code.
struct UploadChunk {
  CurlEngine::TransferID id;
  Data bytes;
  bool end = false;
  bool failed = false;
};

struct StartCommand {
  CurlEngine::TransferID id;
  URLRequest request;
  CurlEngine::Seconds idleLimit;
  std::shared_ptr<TransferObserver> observer;
};
struct CancelCommand {
  CurlEngine::TransferID id;
};
struct TimerCommand {
  CurlEngine::TimerID id;
  CurlEngine::Clock::time_point deadline;
  std::function<void()> handOff;
};
struct CancelTimerCommand {
  CurlEngine::TimerID id;
};
using Command = std::variant<StartCommand, CancelCommand, TimerCommand, CancelTimerCommand, UploadChunk>;

}  // namespace

struct CurlEngine::Impl {
  struct Transfer {
    TransferID id = 0;
    Impl* engine = nullptr;
    URLRequest request;
    Seconds idleLimit{};
    std::shared_ptr<TransferObserver> observer;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    Clock::time_point lastActivity;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;

    int status = 0;
    HTTPHeaderFields responseHeaders;
    std::string lastHeaderName;
    bool responseDelivered = false;
    bool transportRefused = false;  // its trust settings could not be applied
    bool heardThisPass = false;     // listed in `heard`: the observer is told when the pass ends
    TransportSettings transport;
    bool plain = false;  // see isPlain: its handle is kept without a reset

    // Body stream: filled a chunk at a time by the worker pool while curl is paused.
    Data upload;
    std::size_t uploadOffset = 0;
    bool uploadEnd = false;
    bool uploadFailed = false;
    bool uploadFetching = false;
    std::shared_ptr<BodyStream> bodyStream;  // set by the first read

    explicit Transfer(URLRequest r) : request(std::move(r)) {}
  };

  std::mutex mutex;  // guards the fields up to `multi`'s creation and end
  std::deque<Command> inbox;
  TransferID nextTransfer = 1;
  TimerID nextTimer = 1;
  bool closed = false;
  bool stopRequested = false;
  std::thread thread;  // joinable while the I/O thread runs
  std::atomic<std::uint64_t> connections{0};
  CURLM* multi = nullptr;  // made as the thread starts, ended by it as it stops
  std::mutex wakeMutex;    // taken after `mutex` when both are held
  CURLM* wakeTarget = nullptr;  // `multi` while the I/O thread may poll it; guarded by wakeMutex

  // I/O thread only.
  std::unordered_map<TransferID, std::unique_ptr<Transfer>> transfers;
  std::multimap<Clock::time_point, TimerID> timerQueue;
  std::unordered_map<TimerID, std::pair<Clock::time_point, std::function<void()>>> timers;
  // Handles of finished transfers. A handle left by a plain transfer is not reset: the next
  // plain transfer with the same transport settings sets every option the last one may have set
  // (curl_easy_reset and setting the defaults again cost about 4 µs per request, a tenth of the
  // request path's CPU).
  struct IdleHandle {
    CURL* easy;
    bool reset;
    TransportSettings transport;  // those its last transfer applied, when not reset
  };
  std::vector<IdleHandle> idleHandles;
  // Transfers whose observer had a response or data in the current pass.
  std::vector<TransferID> heard;
  // The system's CA bundle as read once, for CA files added beside it; nullopt until first needed.
  std::optional<std::string> systemBundle;
  // Per CA file added beside the system store: the system bundle followed by that file, read on
  // first use and kept, as libcurl keeps the store it built from a CA path; not rebuilt per transfer.
  std::unordered_map<std::string, std::string> bundlesBesideSystem;

  void submit(Command command, bool wake = true) {
    bool queued = false;
    {
      std::lock_guard lock(mutex);
      // Only a transfer or a timer is worth starting the thread for; a cancel then has nothing to do.
      const bool startsWork = std::holds_alternative<StartCommand>(command) || std::holds_alternative<TimerCommand>(command);
      if (!closed && (thread.joinable() || (startsWork && startThread()))) {
        inbox.push_back(std::move(command));
        queued = true;
      }
    }
    if (!queued) return refuse(command);
    // Outside `mutex`: woken while it is still held, the I/O thread would at once block on it
    // (two more context switches per request on a busy CPU).
    if (wake) wakeIOThread();
  }

  // `wakeMutex` only orders a wake against the thread ending its multi handle, so it is never
  // contended by the I/O thread's own turns. A late wake may reach a later thread: harmless.
  void wakeIOThread() {
    std::lock_guard lock(wakeMutex);
    if (wakeTarget != nullptr) curl_multi_wakeup(wakeTarget);
  }

  bool startThread();  // with `mutex` held
  static void refuse(Command& command);
  void run();
  void stop(std::deque<Command>& commands);
  void apply(Command& command);
  void begin(StartCommand& command);
  bool configure(Transfer& transfer);
  static bool isPlain(const URLRequest& request);
  bool applyTransport(CURL* easy, const TransportSettings& settings);
  void finish(Transfer& transfer, std::error_code error);
  void release(TransferID id);
  void collectDone();
  void enforceLimits(Clock::time_point now);
  void fireTimers(Clock::time_point now);
  static void noteHeard(Transfer& transfer);
  void endPass();
  std::chrono::milliseconds nextWait(Clock::time_point now) const;
  void fetchUpload(Transfer& transfer);

  static size_t onHeader(char* buffer, size_t size, size_t count, void* user);
  static size_t onBody(char* buffer, size_t size, size_t count, void* user);
  static size_t onRead(char* buffer, size_t size, size_t count, void* user);
  static int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
};

CurlEngine& CurlEngine::shared() {
  static auto* engine = new CurlEngine;  // leaked on purpose: its thread may run until the process ends
  return *engine;
}

CurlEngine::CurlEngine() : impl_(new Impl) {
  // Before curl initialises OpenSSL: the I/O thread may still be in a TLS exchange while the
  // process exits, when a host exits without shutting the library down.
  ProcessExit::keepOpenSSLUntilExit();
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

bool CurlEngine::Impl::startThread() {
  multi = curl_multi_init();
  if (multi == nullptr) return false;
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kConnectionCacheSize);
  {
    std::lock_guard lock(wakeMutex);
    wakeTarget = multi;
  }
  try {
    thread = std::thread([this] { run(); });
    return true;
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(wakeMutex);
      wakeTarget = nullptr;
    }
    curl_multi_cleanup(multi);
    multi = nullptr;
    return false;
  }
}

// A command the engine cannot take (closed, or no thread to be had): a transfer ends with
// `cancelled`, on the pool since the caller may be inside its own lock; the rest has nothing to do.
void CurlEngine::Impl::refuse(Command& command) {
  if (auto* start = std::get_if<StartCommand>(&command)) {
    WorkerPool::shared().post([observer = std::move(start->observer)] {
      observer->transferDidComplete(URLErrorCode::cancelled);
    });
  }
}

void CurlEngine::close() {
  std::thread thread;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
    if (!impl_->thread.joinable()) return;
    impl_->stopRequested = true;
    impl_->wakeIOThread();
    thread = std::move(impl_->thread);
  }
  thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->stopRequested = false;
  impl_->multi = nullptr;  // ended by the thread
}

void CurlEngine::reopen() {
  std::lock_guard lock(impl_->mutex);
  impl_->closed = false;
}

CurlEngine::TransferID CurlEngine::start(URLRequest request, Seconds idleLimit,
                                         std::shared_ptr<TransferObserver> observer) {
  TransferID id;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->nextTransfer++;
  }
  impl_->submit(StartCommand{id, std::move(request), idleLimit, std::move(observer)});
  return id;
}

void CurlEngine::cancel(TransferID id) { impl_->submit(CancelCommand{id}); }

CurlEngine::TimerID CurlEngine::scheduleTimer(Clock::time_point deadline, std::function<void()> handOff,
                                              bool prompt) {
  TimerID id;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->nextTimer++;
  }
  impl_->submit(TimerCommand{id, deadline, std::move(handOff)}, prompt);
  return id;
}

void CurlEngine::cancelTimer(TimerID id) { impl_->submit(CancelTimerCommand{id}, /*wake=*/false); }

std::uint64_t CurlEngine::connectionsOpened() const noexcept { return impl_->connections.load(); }

bool CurlEngine::isIOThread() noexcept { return tIsIOThread; }

void CurlEngine::Impl::run() {
  tIsIOThread = true;
  LibraryThreads::enter("pelto-io");
  std::deque<Command> commands;  // swapped with the inbox each turn; both keep their storage
  for (;;) {
    bool stopping;
    {
      std::lock_guard lock(mutex);
      commands.swap(inbox);
      stopping = stopRequested;
    }
    if (stopping) return stop(commands);
    for (auto& command : commands) apply(command);
    commands.clear();

    int running = 0;
    curl_multi_perform(multi, &running);
    collectDone();
    auto now = Clock::now();
    enforceLimits(now);
    endPass();
    fireTimers(now);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(nextWait(Clock::now()).count()), nullptr);
  }
}

// The I/O thread's last turn: no command is added after the ones it is given (the engine is
// closed), so every transfer it knows ends here and nothing of curl's is left behind.
void CurlEngine::Impl::stop(std::deque<Command>& commands) {
  for (auto& command : commands) {
    if (std::holds_alternative<StartCommand>(command)) {
      std::get<StartCommand>(command).observer->transferDidComplete(URLErrorCode::cancelled);
    } else if (auto* cancel = std::get_if<CancelCommand>(&command)) {
      release(cancel->id);
    }
  }
  while (!transfers.empty()) finish(*transfers.begin()->second, URLErrorCode::cancelled);
  heard.clear();
  timerQueue.clear();
  timers.clear();
  for (const auto& idle : idleHandles) curl_easy_cleanup(idle.easy);
  idleHandles.clear();
  bundlesBesideSystem.clear();  // a later start reads the CA files again
  systemBundle.reset();
  {
    std::lock_guard lock(wakeMutex);
    wakeTarget = nullptr;
  }
  curl_multi_cleanup(multi);
}

void CurlEngine::Impl::apply(Command& command) {
  std::visit(
      [this](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, StartCommand>) {
          begin(c);
        } else if constexpr (std::is_same_v<T, CancelCommand>) {
          release(c.id);
        } else if constexpr (std::is_same_v<T, TimerCommand>) {
          timers.emplace(c.id, std::make_pair(c.deadline, std::move(c.handOff)));
          timerQueue.emplace(c.deadline, c.id);
        } else if constexpr (std::is_same_v<T, CancelTimerCommand>) {
          if (auto it = timers.find(c.id); it != timers.end()) {
            auto [first, last] = timerQueue.equal_range(it->second.first);
            for (auto q = first; q != last; ++q) {
              if (q->second == c.id) {
                timerQueue.erase(q);
                break;
              }
            }
            timers.erase(it);
          }
        } else if constexpr (std::is_same_v<T, UploadChunk>) {
          auto it = transfers.find(c.id);
          if (it == transfers.end()) return;
          Transfer& t = *it->second;
          t.upload = std::move(c.bytes);
          t.uploadOffset = 0;
          t.uploadEnd = c.end;
          t.uploadFailed = c.failed;
          t.uploadFetching = false;
          t.lastActivity = Clock::now();
          curl_easy_pause(t.easy, CURLPAUSE_CONT);
        }
      },
      command);
}

void CurlEngine::Impl::begin(StartCommand& command) {
  auto transfer = std::make_unique<Transfer>(std::move(command.request));
  transfer->id = command.id;
  transfer->engine = this;
  transfer->idleLimit = command.idleLimit;
  transfer->observer = std::move(command.observer);
  transfer->lastActivity = Clock::now();
  transfer->transport = TransportSettings::of(transfer->request);
  transfer->plain = isPlain(transfer->request);
  // Refused at once, as RFC 6761 asks of resolvers: the name cannot resolve, and a resolver that
  // is slow or out of reach would only turn that into a time-out.
  if (isNeverResolvedHost(transfer->request.url().host())) {
    transfer->observer->transferDidComplete(URLErrorCode::cannotFindHost);
    return;
  }
  if (!idleHandles.empty()) {
    const IdleHandle idle = idleHandles.back();
    idleHandles.pop_back();
    transfer->easy = idle.easy;
    if (!idle.reset && !(transfer->plain && idle.transport == transfer->transport)) {
      curl_easy_reset(transfer->easy);
    }
  } else {
    transfer->easy = curl_easy_init();
  }
  if (transfer->easy == nullptr) {
    transfer->observer->transferDidComplete(URLErrorCode::unknown);
    return;
  }
  if (!configure(*transfer)) {
    transfer->observer->transferDidComplete(transfer->transportRefused ? URLErrorCode::secureConnectionFailed
                                                                       : URLErrorCode::badURL);
    curl_slist_free_all(transfer->headerList);
    curl_easy_reset(transfer->easy);
    idleHandles.push_back({transfer->easy, true, {}});
    return;
  }
  if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
    transfer->observer->transferDidComplete(URLErrorCode::unknown);
    curl_slist_free_all(transfer->headerList);
    curl_easy_cleanup(transfer->easy);
    return;
  }
  transfers.emplace(transfer->id, std::move(transfer));
}

// A request whose options are all among those `configure` sets on every transfer: no body stream
// (read callback, POST), not HEAD (NOBODY). Trust, pin and proxy are set again only by a transfer
// with the same transport settings, so its handle may be reused without a reset by another plain
// request with equal settings, and must be reset before any other.
bool CurlEngine::Impl::isPlain(const URLRequest& request) {
  const bool streams = !request.httpBody().has_value() && request.httpBodyStream() != nullptr;
  return !streams && request.httpMethod() != "HEAD";
}

// Sets the handle up to send the request exactly as given: its method, its headers and nothing
// of curl's own (no Accept, no Expect: 100-continue, no form Content-Type), its body.
bool CurlEngine::Impl::configure(Transfer& t) {
  const URLRequest& request = t.request;
  const std::string& method = request.httpMethod();
  if (!isToken(method)) return false;

  CURL* e = t.easy;
  std::string url = request.url().absoluteString();
  if (auto hash = url.find('#'); hash != std::string::npos) url.resize(hash);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  long connectLimitMs = 0;  // curl's default; set either way, since a reused handle may hold one
  if (hasLimit(t.idleLimit)) {
    connectLimitMs = std::max<long>(
        1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(clockDuration(t.idleLimit)).count()));
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectLimitMs);

  bool hasBody = request.httpBody().has_value();
  bool hasStream = !hasBody && request.httpBodyStream() != nullptr;
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    const Data& body = *request.httpBody();
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
  } else if (hasStream) {
    curl_off_t length = -1;  // unknown: sent chunked
    if (auto declared = request.value("Content-Length")) {
      curl_off_t parsed = 0;
      auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), parsed);
      if (ec == std::errc() && end == declared->data() + declared->size() && parsed >= 0) length = parsed;
    }
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
  } else if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  bool sendsBody = method != "HEAD" && (hasBody || hasStream || method == "POST");
  if (method != "HEAD" && method != "GET" && !(method == "POST" && sendsBody)) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET" && sendsBody) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);  // a reused handle may hold one
  }

  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next != nullptr) list = next;
    return next != nullptr;
  };
  bool ok = true;
  for (const auto& [name, value] : request.allHTTPHeaderFields()) {
    if (!isToken(name) || !isSafeHeaderValue(value)) {
      ok = false;
      break;
    }
    // "Name;" is curl's way of sending a header with an empty value.
    ok = append(value.empty() ? name + ";" : name + ": " + value) && ok;
  }
  if (ok && !request.value("Accept")) ok = append("Accept:");
  if (ok && !request.value("Expect")) ok = append("Expect:");
  if (ok && sendsBody && !request.value("Content-Type")) ok = append("Content-Type:");
  t.headerList = list;
  if (!ok) return false;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  t.transportRefused = !applyTransport(e, t.transport);
  return !t.transportRefused;
}

namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

// Trust, pinning and proxy of one transfer. libcurl's connection cache only reuses a connection
// whose TLS settings match, so transfers with other settings never share one. False when a
// setting cannot be applied: the transfer must not go out with weaker trust than asked for.
bool CurlEngine::Impl::applyTransport(CURL* e, const TransportSettings& settings) {
  if (settings.empty()) return true;
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  if (!settings.proxy.empty()) set(curl_easy_setopt(e, CURLOPT_PROXY, settings.proxy.c_str()));
  if (!settings.pinnedPublicKey.empty()) {
    set(curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, settings.pinnedPublicKey.c_str()));
  }
  const bool hasFile = !settings.caFile.empty();
  const bool hasDirectory = !settings.caDirectory.empty();
  if (!hasFile && !hasDirectory) return ok;
  if (settings.replacesSystemTrust) {
    // Null clears libcurl's built-in default, so only the given file and directory are trusted.
    set(curl_easy_setopt(e, CURLOPT_CAINFO, hasFile ? settings.caFile.c_str() : nullptr));
    set(curl_easy_setopt(e, CURLOPT_CAPATH, hasDirectory ? settings.caDirectory.c_str() : nullptr));
    return ok;
  }
  // Beside the system store. A directory takes the default directory's place; the default
  // bundle file still applies.
  if (hasDirectory) set(curl_easy_setopt(e, CURLOPT_CAPATH, settings.caDirectory.c_str()));
  if (hasFile) {
    // A CA file given to libcurl would replace the default bundle, so both go in as one blob.
    auto cached = bundlesBesideSystem.find(settings.caFile);
    if (cached == bundlesBesideSystem.end()) {
      if (!systemBundle) {
        char* path = nullptr;
        curl_easy_getinfo(e, CURLINFO_CAINFO, &path);
        systemBundle = path != nullptr ? readFile(path).value_or(std::string()) : std::string();
      }
      auto extra = readFile(settings.caFile);
      if (!extra) return false;  // not kept: a later transfer reads the file again
      cached = bundlesBesideSystem.emplace(settings.caFile, *systemBundle + "\n" + *extra).first;
    }
    curl_blob blob{cached->second.data(), cached->second.size(), CURL_BLOB_COPY};
    set(curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob));
  }
  return ok;
}

size_t CurlEngine::Impl::onHeader(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t length = size * count;
  t.lastActivity = Clock::now();
  if (t.responseDelivered) return length;  // trailers
  std::string_view line(buffer, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    t.status = 0;
    t.responseHeaders.clear();
    t.lastHeaderName.clear();
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), t.status);
    }
  } else if (line.empty()) {
    if (t.status >= 200) {  // 1xx answers are interim; the real one follows
      t.responseDelivered = true;
      t.observer->transferDidReceiveResponse(
          std::make_shared<const HTTPURLResponse>(t.request.url(), t.status, std::move(t.responseHeaders)));
      t.responseHeaders = {};
      noteHeard(t);
    }
  } else if ((line.front() == ' ' || line.front() == '\t') && !t.lastHeaderName.empty()) {
    t.responseHeaders[t.lastHeaderName].append(" ").append(trim(line));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(trim(line.substr(0, colon)));
    std::string_view value = trim(line.substr(colon + 1));
    auto [it, inserted] = t.responseHeaders.try_emplace(name, value);
    if (!inserted) it->second.append(", ").append(value);
    t.lastHeaderName = std::move(name);
  }
  return length;
}

size_t CurlEngine::Impl::onBody(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t length = size * count;
  t.lastActivity = Clock::now();
  if (length > 0) {
    auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    t.observer->transferDidReceiveData(Data(bytes, bytes + length));
    noteHeard(t);
  }
  return length;
}

size_t CurlEngine::Impl::onRead(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t capacity = size * count;
  if (t.uploadOffset < t.upload.size()) {
    size_t n = std::min(capacity, t.upload.size() - t.uploadOffset);
    std::memcpy(buffer, t.upload.data() + t.uploadOffset, n);
    t.uploadOffset += n;
    t.lastActivity = Clock::now();
    return n;
  }
  if (t.uploadFailed) return CURL_READFUNC_ABORT;
  if (t.uploadEnd) return 0;
  if (!t.uploadFetching) t.engine->fetchUpload(t);
  return CURL_READFUNC_PAUSE;
}

void CurlEngine::Impl::fetchUpload(Transfer& t) {
  t.uploadFetching = true;
  if (!t.bodyStream) {
    t.bodyStream = std::make_shared<BodyStream>();
    t.bodyStream->stream = t.request.httpBodyStream();
  }
  WorkerPool::shared().post([this, id = t.id, body = t.bodyStream] {
    UploadChunk chunk{id, Data(kUploadChunk)};
    {
      std::lock_guard lock(body->mutex);
      if (body->closed) return;  // the transfer ended meanwhile
      if (!body->opened) body->stream->open();
      body->opened = true;
      auto n = body->stream->read(chunk.bytes.data(), chunk.bytes.size());
      if (n < 0) {
        chunk.failed = true;
        chunk.bytes.clear();
      } else {
        chunk.end = n == 0;
        chunk.bytes.resize(static_cast<std::size_t>(n));
      }
      if (chunk.end || chunk.failed) body->closeOnce();
    }
    submit(std::move(chunk));
  });
}

int CurlEngine::Impl::onProgress(void* user, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
  auto& t = *static_cast<Transfer*>(user);
  if (dlNow != t.lastDownloaded || ulNow != t.lastUploaded) {
    t.lastDownloaded = dlNow;
    t.lastUploaded = ulNow;
    t.lastActivity = Clock::now();
  }
  return 0;
}

void CurlEngine::Impl::collectDone() {
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
    if (t == nullptr) continue;
    CURLcode result = message->data.result;

    long opened = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0) {
      connections.fetch_add(static_cast<std::uint64_t>(opened));
    }
    std::error_code error;
    if (result == CURLE_OK) {
      if (!t->responseDelivered) error = URLErrorCode::badServerResponse;
    } else if (result == CURLE_ABORTED_BY_CALLBACK && t->uploadFailed) {
      error = URLErrorCode::requestBodyStreamExhausted;
    } else {
      long osErrno = 0;
      curl_easy_getinfo(t->easy, CURLINFO_OS_ERRNO, &osErrno);
      bool offline = false;
      if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST) {
        offline = !isLoopbackHost(t->request.url().host()) && !hasNetworkInterface();
      }
      error = urlErrorCodeForCurl(result, static_cast<int>(osErrno), offline);
      if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        // The URL error alone reads like any untrusted certificate; a host chasing a pin that
        // no longer matches (a rolled-over key) needs to see which it was.
        SystemLog::log("URL loading: the public key of " + t->request.url().host() +
                       " matches none of the pinned keys; the connection was refused");
      }
    }
    finish(*t, error);
  }
}

void CurlEngine::Impl::finish(Transfer& t, std::error_code error) {
  auto observer = t.observer;
  release(t.id);  // t is gone from here on
  observer->transferDidComplete(error);
}

void CurlEngine::Impl::release(TransferID id) {
  auto it = transfers.find(id);
  if (it == transfers.end()) return;
  std::unique_ptr<Transfer> t = std::move(it->second);
  transfers.erase(it);
  curl_multi_remove_handle(multi, t->easy);
  curl_slist_free_all(t->headerList);
  if (t->bodyStream) {
    // Ended before its body stream did (cancelled, timed out, failed, answered early): the
    // stream is host code, so it is closed on the pool, after any read still running.
    WorkerPool::shared().post([body = std::move(t->bodyStream)] {
      std::lock_guard lock(body->mutex);
      body->closeOnce();
    });
  }
  if (idleHandles.size() < kIdleHandlesKept) {
    // Either way the handle keeps its caches; connections live in the multi handle.
    if (!t->plain) curl_easy_reset(t->easy);
    idleHandles.push_back({t->easy, !t->plain, t->plain ? t->transport : TransportSettings{}});
  } else {
    curl_easy_cleanup(t->easy);
  }
}

void CurlEngine::Impl::noteHeard(Transfer& t) {
  if (t.heardThisPass) return;
  t.heardThisPass = true;
  t.engine->heard.push_back(t.id);
}

// Transfers that ended in this pass have told their observer already (the end is the last call).
void CurlEngine::Impl::endPass() {
  for (TransferID id : heard) {
    auto it = transfers.find(id);
    if (it == transfers.end()) continue;
    it->second->heardThisPass = false;
    it->second->observer->transferPassDidEnd();
  }
  heard.clear();
}

void CurlEngine::Impl::enforceLimits(Clock::time_point now) {
  std::vector<Transfer*> expired;
  for (auto& [id, t] : transfers) {
    if (hasLimit(t->idleLimit) &&
        now - t->lastActivity >= clockDuration(t->idleLimit)) {
      expired.push_back(t.get());
    }
  }
  for (Transfer* t : expired) finish(*t, URLErrorCode::timedOut);
}

void CurlEngine::Impl::fireTimers(Clock::time_point now) {
  while (!timerQueue.empty() && timerQueue.begin()->first <= now) {
    TimerID id = timerQueue.begin()->second;
    timerQueue.erase(timerQueue.begin());
    auto it = timers.find(id);
    if (it == timers.end()) continue;
    auto handOff = std::move(it->second.second);
    timers.erase(it);
    handOff();
  }
}

std::chrono::milliseconds CurlEngine::Impl::nextWait(Clock::time_point now) const {
  Clock::time_point wake = now + kLongestPoll;
  for (const auto& [id, t] : transfers) {
    if (hasLimit(t->idleLimit)) {
      wake = std::min(wake, t->lastActivity + clockDuration(t->idleLimit));
    }
  }
  if (!timerQueue.empty()) wake = std::min(wake, timerQueue.begin()->first);
  if (wake <= now) return std::chrono::milliseconds(0);
  // Round up so that the deadline has passed when the poll returns.
  return std::chrono::ceil<std::chrono::milliseconds>(wake - now);
}

}  // namespace pelto::platform::detail
