// The core runtime's lifecycle: command line, engine start-up, running the
// script and the hooks, tear-down.
#define KIV_SOURCE "kivcore"

#include "kivcore.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <js/Array.h>
#include <js/BuildId.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/SourceText.h>
#include <jsfriendapi.h>

#include "kivcommon.h"
#include "kivlog.h"

static const char kUsage[] =
    "usage: kiv [--log-level LEVEL] [--log-file PATH] [--lib-path DIR[:DIR...]]\n"
    "           [--check] [--repl | -e CODE | -p CODE | SCRIPT | -] [ARG ...]\n";

static const char kHelp[] =
    "Runs a JavaScript file (or the code given with -e) with the native libraries\n"
    "_native.io, _native.net, _native.jpeg and _native.exif.\n"
    "\n"
    "  --log-level LEVEL  log level of the plug-ins: FULL FINEST FINE TRACE DEBUG\n"
    "                     INFO WARN ERROR, or 0 to 7 (default WARN)\n"
    "  --log-file PATH    append the plug-ins' log to PATH (default: standard output)\n"
    "  --lib-path DIRS    directories to load plug-ins from, separated by ':'\n"
    "                     (default: the kiv directory beside libkiv)\n"
    "  -e CODE            run CODE instead of a script file\n"
    "  -p CODE            run CODE and print its value, as console.log would\n"
    "  -                  read the script from standard input\n"
    "  -c, --check        compile the script (or -) and report its syntax errors,\n"
    "                     without running it\n"
    "  --repl             read and run code interactively (also the default with no\n"
    "                     script when standard input is a terminal)\n"
    "  --help, --version  print this text or the version, and exit\n"
    "\n"
    "The script's own arguments are in process.argv (after kiv and the script)\n"
    "and in _native.core.arguments.\n";

static bool usageError(const char* fmt, const char* what) {
  fprintf(stderr, "kiv: ");
  fprintf(stderr, fmt, what);
  fprintf(stderr, " (try 'kiv --help')\n");
  return false;
}

static bool parseLevel(const char* text, int32_t* level) {
  char* end = nullptr;
  errno = 0;
  long n = strtol(text, &end, 10);
  if (*text && end && *end == '\0' && errno == 0) {
    if (n < 0 || n > 7) return false;
    *level = static_cast<int32_t>(n);
    return true;
  }
  for (int32_t i = KIV_FULL; i <= KIV_ERROR; i++) {
    if (strcasecmp(text, kiv_logLevelName(i)) == 0) {
      *level = i;
      return true;
    }
  }
  return false;
}

static void splitPaths(const std::string& list, std::vector<std::string>* out) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    if (colon > start) out->push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
}

static std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool kiv_readFile(const std::string& path, std::string* out, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = strerror(errno);
    return false;
  }
  struct stat st;
  bool known = fstat(fileno(f), &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    fclose(f);
    *error = strerror(EISDIR);
    return false;
  }
  out->clear();
  // A regular file is read straight into the string; the loop takes what
  // is left (a file that grew meanwhile, or a pipe).
  if (known && S_ISREG(st.st_mode) && st.st_size > 0) {
    out->resize(static_cast<size_t>(st.st_size));
    out->resize(fread(&(*out)[0], 1, out->size(), f));
  }
  char buf[65536];
  size_t n;
  while (!ferror(f) && (n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool failed = ferror(f);
  int err = errno;
  fclose(f);
  if (failed) {
    *error = strerror(err);
    return false;
  }
  return true;
}

static bool readStandardInput(std::string* out, std::string* error) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = strerror(errno);
      return false;
    }
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// Appends, so that /dev/stderr or a file a shell redirected to keeps what is in it.
static bool openLogFile(KivRuntimeInfo* info, const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    fprintf(stderr, "kiv: cannot open log file '%s': %s\n", path.c_str(), strerror(errno));
    return false;
  }
  if (info->logFd >= 0) close(info->logFd);
  info->logFd = fd;
  return true;
}

static bool parseArguments(KivRuntimeInfo* info) {
  const std::vector<std::string>& a = info->argv;
  size_t i = 1;
  for (; i < a.size(); i++) {
    const std::string& arg = a[i];
    if (arg == "--") {
      i++;
      break;
    }
    if (arg.empty() || arg[0] != '-' || arg == "-") break;
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      fflush(stdout);
      exit(0);
    }
    if (arg == "--version") {
      printf("kiv %s\n", KIV_VERSION);
      fflush(stdout);
      exit(0);
    }
    if (arg == "--repl") {
      info->repl = true;
      continue;
    }
    if (arg == "--check" || arg == "-c") {
      info->checkOnly = true;
      continue;
    }
    bool takesValue = arg == "--log-level" || arg == "--log-file" || arg == "--lib-path" || arg == "-e" ||
                      arg == "-p" || arg == "--print";
    if (!takesValue) return usageError("unknown option '%s'", arg.c_str());
    if (i + 1 >= a.size()) return usageError("option '%s' needs a value", arg.c_str());
    const std::string& value = a[++i];
    if (arg == "--log-level") {
      if (!parseLevel(value.c_str(), &info->logLevel))
        return usageError("invalid log level '%s'", value.c_str());
    } else if (arg == "--log-file") {
      if (!openLogFile(info, value)) return false;
    } else if (arg == "--lib-path") {
      splitPaths(value, &info->libPaths);
    } else {
      info->hasCode = true;
      info->code = value;
      info->printResult = arg != "-e";
      info->codeName = arg == "-e" ? "-e" : "-p";
      i++;
      break;
    }
  }
  if (!info->hasCode && !info->repl && i >= a.size() && isatty(STDIN_FILENO)) info->repl = true;
  if (info->repl && info->hasCode)
    return usageError("--repl and %s do not go together", info->codeName.c_str());
  if (info->checkOnly && (info->repl || info->hasCode))
    return usageError("%s", "--check takes a script file or - (not -e, -p or --repl)");
  if (!info->hasCode && !info->repl && i < a.size() && a[i] == "-") {
    // A script on standard input, as `node -` and `python3 -` read one.
    std::string error;
    if (!readStandardInput(&info->code, &error)) {
      fprintf(stderr, "kiv: cannot read the script from standard input: %s\n", error.c_str());
      return false;
    }
    info->hasCode = true;
    info->codeName = "[stdin]";
    i++;
  }
  if (!info->hasCode && !info->repl) {
    if (i >= a.size()) return usageError("%s", "no script given");
    info->scriptPath = absolutePath(a[i]);
    std::string error;
    if (!kiv_readFile(info->scriptPath, &info->scriptSource, &error)) {
      fprintf(stderr, "kiv: cannot read script '%s': %s\n", a[i].c_str(), error.c_str());
      return false;
    }
    i++;
  }
  for (; i < a.size(); i++) info->scriptArgs.push_back(a[i]);
  return true;
}

KIV_EXPORT KivRuntimeInfo* kiv_createRuntimeInfo(int argc, char** argv) {
  if (argc < 1 || !argv) return nullptr;
  auto* info = new KivRuntimeInfo();
  for (int i = 0; i < argc; i++) info->argv.emplace_back(argv[i] ? argv[i] : "");
  if (!parseArguments(info)) {
    delete info;
    return nullptr;
  }
  return info;
}

KIV_EXPORT void kiv_destroyRuntimeInfo(KivRuntimeInfo* info) {
  if (info && info->logFd >= 0) {
    kiv_logSetDescriptor(-1);
    close(info->logFd);
  }
  delete info;
}

// --- engine start-up -------------------------------------------------------

// The self-hosted code is parsed once and kept in a cache file; parsing it is
// most of the engine's start-up time.
static KivCacheBytes g_cacheBytes;
static std::string g_cachePath;
static std::string g_buildId;

// Cache files: magic, 8-byte key, 8-byte length, 8-byte hash of the payload, payload.
static const char kCacheMagic[8] = {'k', 'i', 'v', 'c', 'a', 'c', '3', '\n'};

static inline uint64_t rotl(uint64_t v, int r) {
  return (v << r) | (v >> (64 - r));
}

// A checksum and key hash, not a cryptographic one. Four independent lanes
// of 64-bit words: a byte-at-a-time hash over the cache files (a megabyte
// when every built-in module is imported) was a visible part of start-up.
static uint64_t hashBytes(const char* p, size_t n, uint64_t seed) {
  const uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
  uint64_t a = seed ^ k1, b = seed ^ k2, c = rotl(seed, 17) ^ k1, d = rotl(seed, 41) ^ k2;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    memcpy(w, p + i, 32);
    a = rotl(a ^ (w[0] * k2), 31) * k1;
    b = rotl(b ^ (w[1] * k2), 31) * k1;
    c = rotl(c ^ (w[2] * k2), 31) * k1;
    d = rotl(d ^ (w[3] * k2), 31) * k1;
  }
  uint64_t h = rotl(a, 1) ^ rotl(b, 7) ^ rotl(c, 12) ^ rotl(d, 18) ^ (n * k1);
  for (; i < n; i++) h = (h ^ static_cast<uint8_t>(p[i])) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Names the engine binary: its path, size and modification time.
static void computeBuildId() {
  Dl_info dl;
  struct stat st;
  char id[PATH_MAX + 64];
  if (dladdr(reinterpret_cast<void*>(&JS::InitSelfHostedCode), &dl) && dl.dli_fname &&
      stat(dl.dli_fname, &st) == 0) {
    snprintf(id, sizeof id, "%s:%lld:%lld", dl.dli_fname, static_cast<long long>(st.st_size),
             static_cast<long long>(st.st_mtime));
  } else {
    snprintf(id, sizeof id, "mozjs-%d", MOZJS_MAJOR_VERSION);
  }
  g_buildId = id;
}

static bool buildIdOp(JS::BuildIdCharVector* buildId) {
  return buildId->append(g_buildId.data(), g_buildId.size());
}

std::string kiv_cacheDirectory() {
  if (const char* xdg = getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/kiv";
  if (const char* home = getenv("HOME"); home && *home == '/') return std::string(home) + "/.cache/kiv";
  return "";
}

uint64_t kiv_hashWithBuild(const std::string& text) {
  return hashBytes(text.data(), text.size(), hashBytes(g_buildId.data(), g_buildId.size(), 0));
}

static bool readFull(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool kiv_readCache(const std::string& path, uint64_t key, KivCacheBytes* out) {
  out->size = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The header first, then the payload straight into the kept buffer.
  char header[32];
  uint64_t stored = 0, length = 0, hash = 0;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 32 &&
            readFull(fd, header, 32) && memcmp(header, kCacheMagic, 8) == 0;
  if (ok) {
    memcpy(&stored, header + 8, 8);
    memcpy(&length, header + 16, 8);
    memcpy(&hash, header + 24, 8);
    ok = stored == key && length == static_cast<uint64_t>(st.st_size) - 32;
  }
  ok = ok && out->reserve(length) && readFull(fd, out->data.get(), length) &&
       hashBytes(out->data.get(), length, key) == hash;
  close(fd);
  out->size = ok ? length : 0;
  return ok;
}

// Entries are per module file and kiv tree, so every tree ever run (each
// upgrade, each unpacked copy, each test install) would stay forever. Once
// per process, after a write: what went unread for 30 days goes, then the
// least recently used while the whole is over 32 MiB. Reads leave the
// access time (relatime moves it daily); writes the modification time.
static const time_t kCacheMaxAge = 30 * 24 * 3600;
static const off_t kCacheMaxBytes = off_t(32) << 20;

static bool isCacheName(const char* name, bool* temporary) {
  if (strncmp(name, "module-", 7) != 0 && strncmp(name, "selfhosted-", 11) != 0) return false;
  size_t n = strlen(name), digits = 0;
  while (digits < n && name[n - 1 - digits] >= '0' && name[n - 1 - digits] <= '9') digits++;
  // NAME.bin, or NAME.bin.PID left by a writer that died
  *temporary = digits > 0 && n > digits + 5 && memcmp(name + n - digits - 5, ".bin.", 5) == 0;
  return *temporary || (n > 4 && memcmp(name + n - 4, ".bin", 4) == 0);
}

static void pruneCache(const std::string& dir, const std::string& kept) {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  time_t now = time(nullptr);
  std::vector<std::pair<time_t, std::string>> live;  // last use, path
  std::vector<off_t> sizes;
  off_t total = 0;
  while (struct dirent* e = readdir(d)) {
    bool temporary = false;
    if (!isCacheName(e->d_name, &temporary)) continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    time_t used = st.st_atime > st.st_mtime ? st.st_atime : st.st_mtime;
    if (path == kept) {
      total += st.st_size;
    } else if (temporary ? now - st.st_mtime > 3600 : now - used > kCacheMaxAge) {
      unlink(path.c_str());
    } else if (!temporary) {
      live.emplace_back(used, path);
      sizes.push_back(st.st_size);
      total += st.st_size;
    }
  }
  closedir(d);
  if (total <= kCacheMaxBytes) return;
  std::vector<size_t> order(live.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return live[a].first < live[b].first; });
  for (size_t i : order) {
    if (total <= kCacheMaxBytes) break;
    if (unlink(live[i].second.c_str()) == 0) total -= sizes[i];
  }
}

void kiv_writeCache(const std::string& path, uint64_t key, const uint8_t* data, size_t size) {
  std::string dir = path.substr(0, path.rfind('/'));
  std::string parent = dir.substr(0, dir.rfind('/'));
  mkdir(parent.c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  std::string tmp = path + "." + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  uint64_t length = size;
  uint64_t hash = hashBytes(reinterpret_cast<const char*>(data), size, key);
  bool ok = fwrite(kCacheMagic, 1, 8, f) == 8 && fwrite(&key, 8, 1, f) == 1 &&
            fwrite(&length, 8, 1, f) == 1 && fwrite(&hash, 8, 1, f) == 1 && fwrite(data, 1, size, f) == size;
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return;
  }
  pruneCache(dir, path);
}

static std::string cachePath() {
  std::string dir = kiv_cacheDirectory();
  if (dir.empty()) return "";
  char name[64];
  snprintf(name, sizeof name, "/selfhosted-%016llx.bin",
           static_cast<unsigned long long>(hashBytes(g_buildId.data(), g_buildId.size(), 0)));
  return dir + name;
}

static void loadCache() {
  g_cachePath = cachePath();
  if (!g_cachePath.empty()) kiv_readCache(g_cachePath, kiv_hashWithBuild("self-hosted"), &g_cacheBytes);
}

static bool writeCache(JSContext*, JS::SelfHostedCache cache) {
  // Later contexts (workers) start from the same bytes instead of parsing again.
  if (g_cacheBytes.reserve(cache.size())) {
    memcpy(g_cacheBytes.data.get(), cache.data(), cache.size());
    g_cacheBytes.size = cache.size();
  }
  // No cache is no error.
  if (!g_cachePath.empty())
    kiv_writeCache(g_cachePath, kiv_hashWithBuild("self-hosted"), cache.data(), cache.size());
  return true;
}

static bool g_engineReady = false;

static bool initEngine() {
  if (g_engineReady) return true;
  computeBuildId();
  JS::SetProcessBuildIdOp(buildIdOp);
  if (!JS_Init()) return false;
  g_engineReady = true;
  atexit(JS_ShutDown);
  loadCache();
  return true;
}

static const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps};

static size_t stackQuota() {
  struct rlimit rl;
  size_t size = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) size = rl.rlim_cur;
  if (size > (64u << 20)) size = 64u << 20;
  // Room for our own frames and the C library below the engine's limit.
  return size > (256u << 10) ? size - (192u << 10) : size / 2;
}

// One context per thread: the engine allows no more.
static thread_local KivContext* t_context = nullptr;

// The runtime of the first context alive: the parent of the others.
static std::atomic<JSRuntime*> g_rootRuntime{nullptr};

// Destroys a context; when it was the root, the next context made becomes it.
static void destroyEngineContext(JSContext* cx) {
  JSRuntime* runtime = JS_GetRuntime(cx);
  JS_DestroyContext(cx);
  g_rootRuntime.compare_exchange_strong(runtime, nullptr);
}

KivContext* kiv_currentContext(JSContext* cx) {
  return t_context && t_context->cx == cx ? t_context : nullptr;
}

KIV_EXPORT KivContext* kiv_createContext(KivRuntimeInfo* info) {
  if (!info) return nullptr;
  if (!initEngine()) {
    fprintf(stderr, "kiv: cannot initialise the JavaScript engine\n");
    return nullptr;
  }
  kiv_logSetModuleName("core");
  kiv_logSetLevel(info->logLevel);
  kiv_logSetDescriptor(info->logFd);

  // Later contexts (workers) share the first one's permanent atoms and
  // built-in code instead of making their own; every worker ends before the
  // context that started it, so the first outlives them all.
  JSRuntime* root = g_rootRuntime.load();
  JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes, root);
  if (!cx) {
    fprintf(stderr, "kiv: cannot create a JavaScript context\n");
    return nullptr;
  }
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, 0xffffffff);
  JS_SetNativeStackQuota(cx, stackQuota());
  // Capturing a stack for every promise and await (for async frames in
  // stacks) made promises ten times slower than they are without.
  JS::ContextOptionsRef(cx).setAsyncStack(false);
  // Atomics.wait blocks here as in a worker, as Node lets it; terminate()'s
  // interrupt still wakes it.
  JS_SetFutexCanWait(cx);
  if (!js::UseInternalJobQueues(cx)) {
    destroyEngineContext(cx);
    fprintf(stderr, "kiv: cannot set up the job queue\n");
    return nullptr;
  }
  JS::SelfHostedCache cache(reinterpret_cast<const uint8_t*>(g_cacheBytes.data.get()), g_cacheBytes.size);
  if (!JS::InitSelfHostedCode(cx, cache, g_cacheBytes.size == 0 ? writeCache : nullptr)) {
    destroyEngineContext(cx);
    fprintf(stderr, "kiv: cannot initialise the engine's built-in code\n");
    return nullptr;
  }
  JS_SetContextPrivate(cx, info);
  if (!root) g_rootRuntime.store(JS_GetRuntime(cx));

  auto* kc = new KivContext();
  kc->info = info;
  kc->cx = cx;
  t_context = kc;
  if (info->hasCode || info->scriptPath.empty()) {
    char cwd[PATH_MAX];
    kc->loadBase = getcwd(cwd, sizeof cwd) ? cwd : ".";
  } else {
    kc->loadBase = info->scriptPath.substr(0, info->scriptPath.rfind('/'));
  }

  JS::RealmOptions options;
  options.creationOptions().setWeakRefsEnabled(JS::WeakRefSpecifier::EnabledWithoutCleanupSome);
  // SharedArrayBuffer and Atomics: memory that workers share, sent in messages.
  options.creationOptions().setSharedMemoryAndAtomicsEnabled(true);
  kc->global = new JS::PersistentRootedObject(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!*kc->global) {
    fprintf(stderr, "kiv: cannot create the global object\n");
    delete kc->global;
    delete kc;
    t_context = nullptr;
    destroyEngineContext(cx);
    return nullptr;
  }
  kc->previousRealm = JS::EnterRealm(cx, *kc->global);
  kc->inRealm = true;
  kc->hooks = new JS::PersistentRootedObject(cx, JS::NewArrayObject(cx, 0));

  bool ok = false;
  {
    JS::RootedObject global(cx, *kc->global);
    JS::RootedObject native(cx, JS_NewPlainObject(cx));
    ok = native && *kc->hooks && JS_DefineProperty(cx, global, "_native", native, JSPROP_ENUMERATE) &&
         kiv_defineCoreLibrary(kc, global, native);
  }
  if (!ok) {
    fprintf(stderr, "kiv: cannot create the _native object\n");
    kiv_destroyContext(kc);
    return nullptr;
  }
  kiv_loadPlugins(kc);
  return kc;
}

KIV_EXPORT JSContext* kiv_getJSContext(KivContext* kc) {
  return kc ? kc->cx : nullptr;
}

// --- running ---------------------------------------------------------------

void kiv_reportPending(JSContext* cx) {
  if (!JS_IsExceptionPending(cx)) return;
  JS::RootedValue exception(cx);
  bool got = JS_GetPendingException(cx, &exception);
  JS_ClearPendingException(cx);
  if (got) kiv_handleException(cx, exception);
}

bool kiv_evaluateFile(JSContext* cx, const std::string& path, const std::string& source,
                      JS::MutableHandleValue rval) {
  return kiv_runClassicScript(cx, path, source, rval, nullptr);
}

// A top-level step that failed: its exception goes to the handler; failing
// with none is an uncatchable end, which fails the run (exit() aside).
static void topLevelFailed(KivContext* kc) {
  if (JS_IsExceptionPending(kc->cx))
    kiv_reportPending(kc->cx);
  else if (!kc->exitCalled)
    kc->failed = true;
}

static bool isModulePath(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".mjs") == 0;
}

// Runs the main script or module, then the event loop until nothing is left.
// The value of `kiv -p CODE`, shown as console.log shows it.
static bool printValue(JSContext* cx, JS::HandleValue value) {
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  JS::RootedValue console(cx), log(cx), ignored(cx);
  if (!JS_GetProperty(cx, global, "console", &console)) return false;
  if (!console.isObject()) {
    JS_ReportErrorASCII(cx, "-p: there is no console to print with");
    return false;
  }
  JS::RootedObject consoleObject(cx, &console.toObject());
  if (!JS_GetProperty(cx, consoleObject, "log", &log)) return false;
  JS::RootedValueArray<1> args(cx);
  args[0].set(value);
  return JS_CallFunctionValue(cx, consoleObject, log, args, &ignored);
}

static int evaluateTop(KivContext* kc, const std::string& name, const std::string& source, bool print = false) {
  JSContext* cx = kc->cx;
  bool ok;
  if (isModulePath(name)) {
    ok = kiv_runMainModule(kc, name, source, true);
  } else {
    JS::RootedValue rval(cx);
    bool wantsModule = false;
    ok = kiv_runClassicScript(cx, name, source, &rval, &wantsModule);
    if (!ok && wantsModule && print) {
      // A module has no value to print (Node refuses the same).
      JS_ClearPendingException(cx);
      JS_ReportErrorASCII(cx, "-p prints the value of a script, and this code is a module (it uses import or export): use -e");
    } else if (!ok && wantsModule) {
      // A classic script that turns out to use import or export is a module.
      ok = kiv_runMainModule(kc, name, source, true);
    } else if (ok && print) {
      ok = printValue(cx, rval);
    }
  }
  if (!ok) topLevelFailed(kc);
  if (!kiv_stopping(kc)) kiv_runLoop(kc);
  if (!kiv_stopping(kc) && kiv_mainModulePending(kc)) {
    // Nothing left that could settle it: Node's status for this case.
    fprintf(stderr, "kiv: the main module's top-level await never settled\n");
    kc->exitCalled = true;
    kc->exitCode = 13;
  }
  return kiv_stopping(kc) ? 1 : 0;
}

KIV_EXPORT int kiv_run(KivRuntimeInfo* info, KivContext* kc) {
  if (!info || !kc) return 1;
  if (info->repl) return kiv_runRepl(kc);
  if (info->checkOnly) {
    const std::string& name = info->hasCode ? info->codeName : info->scriptPath;
    const std::string& source = info->hasCode ? info->code : info->scriptSource;
    if (kiv_checkSyntax(kc->cx, name, source, isModulePath(name))) return 0;
    topLevelFailed(kc);
    return 1;
  }
  if (info->hasCode) return evaluateTop(kc, info->codeName, info->code, info->printResult);
  return evaluateTop(kc, info->scriptPath, info->scriptSource);
}

KIV_EXPORT int kiv_evaluate(KivContext* kc, const char* code, size_t length, const char* filename) {
  if (!kc || !code) return 1;
  return evaluateTop(kc, filename ? filename : "<eval>", std::string(code, length));
}

KIV_EXPORT int kiv_runHooks(KivRuntimeInfo* info, KivContext* kc) {
  if (!kc) return 1;
  JSContext* cx = kc->cx;
  JS::RootedObject hooks(cx, *kc->hooks);
  uint32_t n = 0;
  if (!JS::GetArrayLength(cx, hooks, &n)) {
    kiv_reportPending(cx);
    return 1;
  }
  int status = 0;
  JS::RootedObject global(cx, *kc->global);
  // Hooks run even after exit() or an uncaught exception; the work they add
  // runs on the loop unless the script is ending.
  bool ending = kiv_stopping(kc);
  for (uint32_t i = 0; i < n || (JS::GetArrayLength(cx, hooks, &n) && i < n); i++) {
    JS::RootedValue fn(cx), rval(cx);
    if (!JS_GetElement(cx, hooks, i, &fn)) {
      kiv_reportPending(cx);
      status = 1;
      continue;
    }
    if (!JS::Call(cx, global, fn, JS::HandleValueArray::empty(), &rval)) {
      topLevelFailed(kc);
      status = 1;
    }
    if (ending)
      kiv_drainJobs(kc);
    else
      kiv_runLoop(kc);
  }
  return status;
}

KIV_EXPORT int kiv_exitStatus(KivContext* kc) {
  if (!kc) return 1;
  if (kc->exitCalled) return kc->exitCode;
  return kc->failed ? 1 : kc->exitCode;
}

KIV_EXPORT void kiv_destroyContext(KivContext* kc) {
  if (!kc) return;
  JSContext* cx = kc->cx;
  kiv_destroyWorkers(kc);
  delete kc->hooks;
  kc->hooks = nullptr;
  kiv_destroyModules(kc);
  kiv_destroyLoop(kc);
  kiv_releaseByteArrays();
  if (kc->inRealm) JS::LeaveRealm(cx, kc->previousRealm);
  delete kc->global;
  kc->global = nullptr;
  // Finalizers of the plug-ins' objects run here, so the plug-ins stay loaded.
  destroyEngineContext(cx);
  kiv_unloadPlugins(kc);
  if (t_context == kc) t_context = nullptr;
  delete kc;
}
