// Inside the core runtime: the runtime information, the context, and the
// pieces that build _native.
#pragma once

#include <string>
#include <vector>

#include <js/RootingAPI.h>
#include <jsapi.h>

#include "kiv.h"

struct KivRuntimeInfo {
  std::vector<std::string> argv;      // copied from the launcher's block
  int32_t logLevel = 6;               // WARN
  std::vector<std::string> libPaths;  // plug-in directories; empty: next to libkiv
  bool hasCode = false;               // -e CODE
  std::string code;
  std::string scriptPath;  // absolute, when a script is given
  std::string scriptSource;
  std::vector<std::string> scriptArgs;
};

struct KivPlugin;

struct KivContext {
  KivRuntimeInfo* info = nullptr;
  JSContext* cx = nullptr;
  JS::Realm* previousRealm = nullptr;
  bool inRealm = false;
  JS::PersistentRootedObject* global = nullptr;
  JS::PersistentRootedObject* hooks = nullptr;  // array of functions
  std::string loadBase;                         // relative load() from code with no file of its own
  std::vector<KivPlugin*> plugins;
  LibraryRecord record{};
};

KivContext* kiv_currentContext(JSContext* cx);

// _native.core and print(); false with a pending exception on failure.
bool kiv_defineCoreLibrary(KivContext* kc, JS::HandleObject global, JS::HandleObject native);
// Byte arrays: the class and its constructor under _native.core.
bool kiv_defineByteArray(JSContext* cx, JS::HandleObject core);
// write, utf8Encode, utf8EncodeInto, utf8Decode, promiseState under _native.core.
bool kiv_defineTextFunctions(JSContext* cx, JS::HandleObject core);
// Loads every plug-in of the library path into _native.
void kiv_loadPlugins(KivContext* kc);
void kiv_unloadPlugins(KivContext* kc);

// Evaluates a script in the global; exceptions stay pending.
bool kiv_evaluateFile(JSContext* cx, const std::string& path, const std::string& source,
                      JS::MutableHandleValue rval);
// Hands a pending exception to _native.core.exceptionHandler.
void kiv_reportPending(JSContext* cx);

bool kiv_readFile(const std::string& path, std::string* out, std::string* error);
