// Inside the core runtime: the runtime information, the context, and the
// pieces that build _native.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <js/RootingAPI.h>
#include <jsapi.h>
#include <js/StructuredClone.h>

#include "kiv.h"

struct KivRuntimeInfo {
  std::vector<std::string> argv;      // copied from the launcher's block
  int32_t logLevel = 6;               // WARN
  int32_t logFd = -1;                 // --log-file, open for appending; -1: standard output
  bool repl = false;                  // --repl, or no script with a terminal on standard input
  std::vector<std::string> libPaths;  // plug-in directories; empty: next to libkiv
  bool hasCode = false;               // -e CODE, -p CODE, or a script read from standard input (-)
  bool printResult = false;           // -p: the value of the code is printed
  bool checkOnly = false;             // --check: the script is compiled, not run
  std::string code;
  std::string codeName = "-e";        // the code's name in messages: "-e", "-p" or "[stdin]"
  std::string scriptPath;  // absolute, when a script is given
  std::string scriptSource;
  std::vector<std::string> scriptArgs;
};

struct KivPlugin;
struct KivLoop;
struct KivModules;
struct KivWorkers;

struct KivContext {
  KivRuntimeInfo* info = nullptr;
  JSContext* cx = nullptr;
  JS::Realm* previousRealm = nullptr;
  bool inRealm = false;
  JS::PersistentRootedObject* global = nullptr;
  JS::PersistentRootedObject* hooks = nullptr;  // array of functions
  std::string loadBase;                         // relative load() from code with no file of its own
  std::vector<KivPlugin*> plugins;
  std::vector<std::string> pluginDirs;  // kiv_pluginDirs, once found
  LibraryRecord record{};
  KivLoop* loop = nullptr;
  KivModules* modules = nullptr;
  // Exit status: exit(n) ends the script at once; `failed` is set when the
  // default exception handler reports something or a script ends uncatchably.
  bool exitCalled = false;
  bool loopPaused = false;  // the prompt has input to read: kiv_runLoop returns
  bool failed = false;
  int exitCode = 0;
  // Workers this context started, and its own link when it is a worker.
  KivWorkers* workers = nullptr;
  // Where a worker's uncaught exceptions go instead of standard error.
  void (*reportError)(KivContext* kc, JS::HandleValue e, const char* prefix) = nullptr;
};

KivContext* kiv_currentContext(JSContext* cx);

// _native.core and print(); false with a pending exception on failure.
bool kiv_defineCoreLibrary(KivContext* kc, JS::HandleObject global, JS::HandleObject native);
// Byte arrays: the class and its constructor under _native.core.
bool kiv_defineByteArray(JSContext* cx, JS::HandleObject core);
// UTF-8 to UTF-16 by the WHATWG rules (each maximal subpart of an invalid
// sequence becomes one U+FFFD; false at the first error when `fatal`). `out`
// has room for n units; the count is in *count.
bool kiv_decodeUtf8(const uint8_t* b, size_t n, bool fatal, char16_t* out, size_t* count);
// A new zero-filled byte array; null with an exception.
JSObject* kiv_newByteArray(JSContext* cx, size_t size);
// Drops the context's reference to the class prototype (before tear-down).
void kiv_releaseByteArrays();
// Prints an exception as the default handler does, under `prefix`
// ("uncaught exception", "unhandled promise rejection").
void kiv_printException(JSContext* cx, JS::HandleValue e, const char* prefix);
// The namespace of built-in module `specifier` (kiv:NAME), evaluated now.
bool kiv_importBuiltin(KivContext* kc, const char* specifier, JS::MutableHandleObject ns);
// Whether `getter` loads one of the lazy globals (console, process...): only
// loading a built-in module, so the prompt's completion may run it.
bool kiv_isLazyGlobalGetter(JSObject* getter);
// Ends a wait of the context's loop from any thread.
void kiv_wakeLoop(KivContext* kc);
// utf8Encode, utf8EncodeInto, utf8Decode, base64Encode, base64Decode, promiseState,
// builtinClass, isTerminal under _native.core.
bool kiv_defineTextFunctions(JSContext* cx, JS::HandleObject core);
// bytesToHex, bytesToBase64, hexDecodeInto, base64DecodeInto under _native.core.
bool kiv_defineByteCodecs(JSContext* cx, JS::HandleObject core);
// The bytes of a ByteArray, an ArrayBuffer or any ArrayBufferView (its
// window); false for anything else. Valid only while no GC can run.
struct KivByteView {
  const uint8_t* data = nullptr;
  size_t length = 0;
};
bool kiv_viewBytes(JSObject* obj, KivByteView* out, const JS::AutoRequireNoGC& nogc);

// A new Uint8Array holding a copy of `size` bytes; null with an exception.
JSObject* kiv_newBytes(JSContext* cx, const void* bytes, size_t size);
// The system's name of an errno value ("ENOENT"; "EIO" for one it has no
// name for) as the call's result: how the core's system-call natives fail.
bool kiv_errorName(JSContext* cx, int error, JS::MutableHandleValue rval);
// An owned descriptor, closed when it goes.
class KivFd {
 public:
  KivFd() = default;
  explicit KivFd(int fd) : fd_(fd) {}
  KivFd(const KivFd&) = delete;
  KivFd& operator=(const KivFd&) = delete;
  ~KivFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// randomFill and the digests, behind kiv:crypto.
bool kiv_defineRandom(JSContext* cx, JS::HandleObject core);
bool kiv_defineHash(JSContext* cx, JS::HandleObject core);
// spawn, spawnSync and the descriptor calls behind kiv:child_process.
bool kiv_defineChildNatives(JSContext* cx, JS::HandleObject core);
// inotify for kiv:fs watch.
bool kiv_defineNotifyNatives(JSContext* cx, JS::HandleObject core);
// The path in args[i] as the system's bytes, for the file natives. False
// with an exception for a value that is not a string; `*ok` false for a NUL
// or a lone surrogate (which no file has).
bool kiv_pathArgument(JSContext* cx, const JS::CallArgs& args, unsigned i, const char* who, std::string* path,
                      bool* ok);
// UTF-8 text of any value as String(value) gives it (a symbol too);
// exceptions from toString() are swallowed.
std::string kiv_valueText(JSContext* cx, JS::HandleValue v);
// False with "WHAT must not contain NUL" for a string with one: a C path or
// name would end there, and name another file.
bool kiv_refuseNul(JSContext* cx, JS::HandleString s, const char* what);
// readDir with each entry's kind, for kiv:fs.
bool kiv_defineDirNatives(JSContext* cx, JS::HandleObject core);
// stat, links, realPath, chmod and rename, for kiv:fs.
bool kiv_defineStatNatives(JSContext* cx, JS::HandleObject core);
// process.on("SIGINT", ...) and the other signals.
bool kiv_defineSignalNatives(JSContext* cx, JS::HandleObject core);
// Loads every plug-in of the library path into _native.
void kiv_loadPlugins(KivContext* kc);
void kiv_unloadPlugins(KivContext* kc);

// Evaluates a script in the global; exceptions stay pending.
bool kiv_evaluateFile(JSContext* cx, const std::string& path, const std::string& source,
                      JS::MutableHandleValue rval);
// Hands a pending exception to _native.core.exceptionHandler.
void kiv_reportPending(JSContext* cx);

// Plug-in directories: --lib-path, or kiv/ beside libkiv. Built-in modules
// kiv:NAME are NAME.js in the same directories.
const std::vector<std::string>& kiv_pluginDirs(KivContext* kc);

// The event loop (kivloop.cpp): timers, watched descriptors, promise jobs.
bool kiv_initLoop(KivContext* kc, JS::HandleObject global, JS::HandleObject core);
void kiv_destroyLoop(KivContext* kc);
// Runs promise jobs, timers and descriptor callbacks until nothing is pending
// or the script exits.
void kiv_runLoop(KivContext* kc);
// Promise jobs only, then reports rejections nobody handled.
void kiv_drainJobs(KivContext* kc);
// True once the script should stop running: exit() was called, or an
// exception reached the default handler while the loop runs.
bool kiv_stopping(KivContext* kc);

// Modules (kivmodule.cpp).
bool kiv_initModules(KivContext* kc, JS::HandleObject global, JS::HandleObject core);
void kiv_destroyModules(KivContext* kc);
// Runs a file as a module; false with a pending exception (or none: an
// uncatchable end).
// `entry`: the process's own main module (import.meta.main), not a worker's.
bool kiv_runMainModule(KivContext* kc, const std::string& path, const std::string& source, bool entry);
bool kiv_throwTypeError(JSContext* cx, const std::string& text, const char* code);
bool kiv_checkSyntax(JSContext* cx, const std::string& path, const std::string& source, bool module);
// True when the main module's top-level await never settled.
bool kiv_mainModulePending(KivContext* kc);
// Compiles and runs a classic script, with its file as the base of import().
bool kiv_runClassicScript(JSContext* cx, const std::string& path, const std::string& source,
                          JS::MutableHandleValue rval, bool* wantsModule);

// Workers (kivworker.cpp): natives on _native.core, and the end of every
// worker a context started (before its loop and modules go).
bool kiv_defineWorkerNatives(KivContext* kc, JS::HandleObject core);
void kiv_destroyWorkers(KivContext* kc);
// In a worker that terminate() was called on: ends its script as the
// interrupt would (the caller returns false with no exception) and answers
// true. Runs no script and no collection, for natives that hold raw bytes.
bool kiv_stopIfTerminated(JSContext* cx);
// Loop hooks for work handed over by other threads: `handler` runs on the
// loop's thread after each kiv_wakeLoop; a keep-alive holds the loop open.
void kiv_setWakeHandler(KivContext* kc, void (*handler)(KivContext* kc));
void kiv_loopKeepAlive(KivContext* kc, bool keep);
// What _native.core.watch and unwatch do, for the core's own descriptors
// (the REPL's standard input): false with an exception when epoll refuses
// the descriptor; unwatch answers whether it was watched.
bool kiv_watch(KivContext* kc, int fd, uint32_t events, JS::HandleObject callback, bool keepAlive);
bool kiv_unwatch(KivContext* kc, int fd);

// Structured clones with byte arrays, and transfers of byte arrays and
// ArrayBuffers (kivworker.cpp); false with an exception.
bool kiv_cloneWrite(JSContext* cx, JS::HandleValue value, JS::HandleValue transfer,
                    JSAutoStructuredCloneBuffer* out);
bool kiv_cloneRead(JSContext* cx, JSAutoStructuredCloneBuffer* in, JS::MutableHandleValue value);
// The callbacks a clone buffer needs to free what an unread clone owns.
extern const JSStructuredCloneCallbacks kiv_cloneCallbacks;
// Byte arrays moved between threads (kivbytearray.cpp).
struct KivMovedBytes;
bool kiv_detachByteArray(JSContext* cx, JS::HandleObject obj, KivMovedBytes** out);
// Whether kiv_detachByteArray would take `obj` (false with its error).
bool kiv_canDetachByteArray(JSContext* cx, JSObject* obj);
JSObject* kiv_byteArrayFromMoved(JSContext* cx, KivMovedBytes* moved);
void kiv_freeMovedBytes(KivMovedBytes* moved);
// The bytes of the large byte arrays alive in the process (mapped on their
// own, so outside what the C allocator reports).
size_t kiv_mappedByteArrayBytes();
bool kiv_isDetachedByteArray(JSObject* obj);
// True when `buffer` holds the bytes of a live byte array (it may not be
// transferred on its own).
bool kiv_isByteArrayBuffer(JSObject* buffer);

// Process facts, structuredClone and output (kivprocess.cpp).
bool kiv_defineProcessNatives(KivContext* kc, JS::HandleObject global, JS::HandleObject core);
// After a write to standard output or error failed: true when its reader has
// gone (EPIPE), in which case the script has been ended as by exit(141)
// (return false from the native with no exception pending).
bool kiv_endOnClosedOutput(JSContext* cx, int error);

// The per-user cache (~/.cache/kiv): a file holds a key and a checked
// payload; a stale or damaged one reads as missing. Keys hash the engine
// build with the cached thing's source.
std::string kiv_cacheDirectory();
uint64_t kiv_hashWithBuild(const std::string& text);
// What a read leaves: the buffer is kept for the next read, so a run of
// module loads reuses one allocation (no zero-fill, pages faulted once).
struct KivCacheBytes {
  std::unique_ptr<char[]> data;
  size_t capacity = 0, size = 0;
  // Room for `n` bytes (size 0 until filled); false when there is no memory.
  bool reserve(size_t n) {
    if (n <= capacity) return true;
    data.reset(new (std::nothrow) char[n]);
    capacity = data ? n : 0;
    size = 0;
    return data != nullptr;
  }
};
bool kiv_readCache(const std::string& path, uint64_t key, KivCacheBytes* out);
void kiv_writeCache(const std::string& path, uint64_t key, const uint8_t* data, size_t size);
// The interactive prompt (--repl); returns the exit status.
int kiv_runRepl(KivContext* kc);

bool kiv_readFile(const std::string& path, std::string* out, std::string* error);
