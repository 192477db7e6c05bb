/*
 * Finds model files in a local cache folder and, when allowed, downloads missing ones over HTTP. A
 * download is hashed while it is written to a temporary file, and it takes its final name only
 * after the status and any pinned digest have been checked. Another thread can end a running
 * download through a DownloadStop: it shuts the held sockets down and the write callback refuses
 * more data. DownloadStopScope binds such a stop to the current thread, where fetch picks it up.
 */
#include "model/search/model_hub.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/fs.hpp"
#include "model/http_get/http_get.hpp"
#include "platform/dirs.hpp"
#include "platform/program_module.hpp"

namespace model::search {

namespace {

// Repository ids and file names are path components of the cache and of the
// URL: letters, digits and "-_." only (one "/" in a repository id), never a
// "." or ".." component.
bool safe_component(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  // The cast matters: isalnum is undefined for negative char values.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

// Splits at the first slash only. For "a/b/c" the second part is "b/c", which safe_component
// rejects because of its slash; a leading or trailing slash leaves an empty part and fails too.
bool safe_repo(std::string_view repo) {
  auto slash = repo.find('/');
  if (slash == std::string_view::npos) return safe_component(repo);
  return safe_component(repo.substr(0, slash)) && safe_component(repo.substr(slash + 1));
}

// Keeps a repository in one folder level: "org/name" becomes "org--name".
std::string repo_folder(std::string_view repo) {
  std::string out(repo);
  if (auto slash = out.find('/'); slash != std::string::npos) out.replace(slash, 1, "--");
  return out;
}

// Empty on threads without a DownloadStopScope; fetch then runs with no way to be stopped.
thread_local std::shared_ptr<DownloadStop> t_download_stop;

// SHA-256 of bytes given in pieces.
class Sha256 {
 public:
  // A failure at any step leaves ok_ false, after which add does nothing and hex returns an empty
  // string.
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
  }
  void add(std::string_view piece) {
    if (ok_) ok_ = EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) == 1;
  }
  // Lower-case hex; empty when the digest could not be computed (which
  // never equals a pin).
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &length) != 1) return {};
    // The context is finished and takes no more data, so a second call to hex returns an empty
    // string.
    ok_ = false;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first, so the byte 0x3a becomes "3a" and a SHA-256 digest gives 64 characters.
      out += kDigits[md[i] >> 4];
      out += kDigits[md[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ok_ = false;
};

constexpr std::string_view kStoppedText = "download stopped because the process is ending";

}  // namespace

DownloadStop::~DownloadStop() { release_sockets(); }

// Uses shutdown because it acts on the connection itself and so wakes a thread blocked on the
// client's own descriptor; closing the duplicate would not. The request is never taken back.
void DownloadStop::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

bool DownloadStop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

// Keeps a duplicate, so the client may close its descriptor at any time without request() reaching
// an unrelated file that reused the number. If dup fails, only the write callback can stop the
// transfer.
void DownloadStop::hold_socket(int fd) {
  std::lock_guard lock(mutex_);
  const int copy = ::dup(fd);
  if (copy < 0) return;
  sockets_.push_back(copy);
  // A socket opened after request() was not in its list, so it is shut down here. The shared lock
  // makes sure one of the two sees it.
  if (requested_) ::shutdown(copy, SHUT_RDWR);
}

// The connection stays open while a duplicate exists, so fetch calls this once the request is
// over.
void DownloadStop::release_sockets() {
  std::lock_guard lock(mutex_);
  for (int fd : sockets_) ::close(fd);
  sockets_.clear();
}

// The stop in force is kept in previous_, so scopes can nest. A scope must end on the thread that
// made it, since the variable is per thread.
DownloadStopScope::DownloadStopScope(std::shared_ptr<DownloadStop> stop) : previous_(std::move(t_download_stop)) {
  t_download_stop = std::move(stop);
}

DownloadStopScope::~DownloadStopScope() { t_download_stop = std::move(previous_); }

// Reads in pieces of 65536 bytes, so large weights never sit in memory whole.
core::Result<std::string> file_sha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail("cannot read " + path.string() + ": " + std::strerror(errno));
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually falls short and sets the fail state, but gcount still tells what
    // arrived: 70000 bytes come as 65536 and then 4464.
    hash.add(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  // End of file also ends the loop; only badbit means a real read error.
  if (in.bad()) return core::fail("cannot read " + path.string());
  return hash.hex();
}

core::Result<ModelHub> ModelHub::create() {
  CORE_TRY_ASSIGN(hub, create(platform::cache_dir() / "kavel" / "model-hub", std::string(MODEL_HUB_ENDPOINT)));
  const char* asked = std::getenv(std::string(MODEL_DOWNLOAD_SETTING).c_str());
  const std::string_view value = asked ? asked : "";
  // Only these exact spellings turn downloads on; an unset variable or "TRUE" leaves them off.
  hub.downloads_allowed_ = value == "1" || value == "true" || value == "yes";
  // Set for the default hub only; the overload with a folder and endpoint leaves this member at
  // its initial value.
  hub.pins_required_ = true;
  return hub;
}

// Makes the folder at once, so an unusable cache location is reported here and not at the first
// fetch.
core::Result<ModelHub> ModelHub::create(std::filesystem::path cache_root, std::string endpoint) {
  std::error_code ec;
  std::filesystem::create_directories(cache_root, ec);
  if (ec) return core::fail("cannot create the cache folder " + cache_root.string() + ": " + ec.message());
  ModelHub hub;
  hub.cache_root_ = std::move(cache_root);
  hub.endpoint_ = std::move(endpoint);
  return hub;
}

// Joins the names without checking them; fetch does that before it calls this.
std::filesystem::path ModelHub::local_path(std::string_view repo, std::string_view revision, std::string_view file) const {
  return cache_root_ / repo_folder(repo) / std::string(revision) / std::string(file);
}

core::Result<std::filesystem::path> ModelHub::fetch(std::string_view repo, std::string_view revision,
                                                    std::string_view file, std::string_view sha256) const {
  // All three names are checked before a path or URL is made from them.
  if (!safe_repo(repo)) return core::fail("repository id " + std::string(repo) + " is not a plain name");
  if (!safe_component(revision)) return core::fail("revision " + std::string(revision) + " is not a plain name");
  if (!safe_component(file)) return core::fail("file name " + std::string(file) + " is not a plain name");
  const auto target = local_path(repo, revision, file);
  std::error_code ec;
  // A file already in place ends the call, so an installed model needs neither a digest nor
  // permission to download.
  if (std::filesystem::is_regular_file(target, ec)) return target;
  const std::string missing =
      std::string(MODEL_NOT_INSTALLED) + ": " + std::string(file) + " is not in " + target.parent_path().string();
  if (sha256.empty() && pins_required_)
    return core::fail(missing + ", and no SHA-256 is pinned for it, so it is never downloaded; place a verified "
                                "copy there");
  // Nothing is fetched over the network unless asked for.
  if (!downloads_allowed_)
    return core::fail(missing + "; set " + std::string(MODEL_DOWNLOAD_SETTING) + "=1 to download it from " +
                      endpoint_);

  // The copy keeps the stop alive for the whole request, as the callbacks below use it.
  const std::shared_ptr<DownloadStop> stop = t_download_stop;
  if (stop && stop->requested()) return core::fail(std::string(kStoppedText));
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return core::fail("cannot create " + target.parent_path().string() + ": " + ec.message());
  // For repository "org/name", revision "main" and file "config.json" this is
  // "/org/name/resolve/main/config.json".
  const std::string url_path = "/" + std::string(repo) + "/resolve/" + std::string(revision) + "/" + std::string(file);
  const std::string url = endpoint_ + url_path;
  std::string failure;
  Sha256 hash;
  // The download goes to a temporary sibling of its own (two threads may
  // fetch the same file) that a failure removes; only a whole file is
  // renamed into place.
  auto part = core::AtomicFile::create(target);
  if (!part) return core::fail("cannot write " + target.string() + ": " + core::error_text(part.error()));
  {
    // The HTTP client lives in a module of its own, loaded on the first
    // download (see model/http_get/http_get.hpp).
    auto get = platform::program_module_symbol(http_get::kModuleFile, std::string(http_get::kEntryPoint));
    if (!get) return core::fail("request to " + url + " failed: " + get.error().message);
    http_get::Request request;
    request.endpoint = endpoint_;
    request.path = url_path;
    if (stop) request.on_socket = [&](int fd) { stop->hold_socket(fd); };
    // File and hash get the same pieces in the same order, so the digest describes what was
    // written. Returning false refuses the piece, either on a stop or on a failed write.
    request.write = [&](std::string_view data) {
      if (stop && stop->requested()) return false;
      hash.add(data);
      return part->write(data).has_value();
    };
    http_get::Outcome outcome;
    reinterpret_cast<http_get::GetFunction*>(*get)(request, outcome);
    if (!outcome.usable_endpoint) {
      if (stop) stop->release_sockets();
      return core::fail("endpoint " + endpoint_ + " is not a usable URL");
    }
    // The stop is tested before the answer, because shutting the sockets down makes the request
    // fail and that error would hide the real reason. A stop that comes just as the transfer ends
    // still discards it.
    if (outcome.threw) {
      failure = std::string("request to ") + url + " failed: " + outcome.error;
    } else if (stop && stop->requested()) {
      failure = std::string(kStoppedText);
    } else if (!outcome.answered) {
      // Without a full answer, a status such as 404 says more than the transport error and is
      // reported instead.
      const int status = outcome.header_status;
      failure = status && status != 200 ? "HTTP status " + std::to_string(status) + " for " + url
                                        : "request to " + url + " failed: " + outcome.error;
    } else if (outcome.status != 200) {
      failure = "HTTP status " + std::to_string(outcome.status) + " for " + url;
    }
    if (stop) stop->release_sockets();
  }
  if (!failure.empty()) return core::fail(failure);
  // Only the pinned bytes are ever loaded: another file is discarded here.
  if (!sha256.empty()) {
    // hex can be called only once, so its result is kept for the message. The comparison is exact,
    // so a pin must be lower-case hex.
    if (const std::string got = hash.hex(); got != sha256)
      return core::fail("the download of " + url + " has SHA-256 " + got + ", not the pinned " + std::string(sha256) +
                        "; it was discarded");
  }
  // The target name appears only here, so the is_regular_file checks never take a partial download
  // for an installed file.
  if (auto committed = part->commit(); !committed)
    return core::fail("cannot move the download into " + target.string() + ": " + std::strerror(committed.error()));
  return target;
}

}  // namespace model::search
