// ES modules: files by path, built-in modules kiv:NAME (NAME.js beside the
// plug-ins), JSON files, import.meta, dynamic import(), and the lazy globals
// that come from built-in modules (console, TextEncoder, process...).
#define KIV_SOURCE "kivmodule"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <js/CompilationAndEvaluation.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/JSON.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/Transcoding.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include "kivcommon.h"
#include "kivcore.h"

struct KivModules {
  struct Entry {
    JS::Heap<JSObject*> module;
    std::string path;        // the file
    JS::Heap<JS::Value> json;  // a JSON file's value, its module's default export
  };
  std::unordered_map<std::string, Entry> byKey;  // key: absolute path, or kiv:NAME
  // Resolved imports, "referrer\n specifier" -> {key, path}: the engine asks
  // again for every import that loading the graph already resolved.
  std::unordered_map<std::string, std::pair<std::string, std::string>> resolved;
  JS::Heap<JSObject*> mainEvaluation;  // the main module's promise
  std::string entryKey;                // the process's main module, if any
};

static void traceModules(JSTracer* trc, void* data) {
  auto* m = static_cast<KivModules*>(data);
  for (auto& e : m->byKey) {
    JS::TraceEdge(trc, &e.second.module, "module");
    JS::TraceEdge(trc, &e.second.json, "JSON module value");
  }
  JS::TraceEdge(trc, &m->mainEvaluation, "main evaluation");
}

static bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file: URL of an absolute path, escaped as kiv:url's pathToFileURL
// escapes it, so that `new URL("x.js", import.meta.url)` and a comparison
// with pathToFileURL(file).href work for names with spaces, "%" or UTF-8.
static std::string fileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7f || strchr("\"#%<>?\\`{}", c)) {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    } else {
      url += static_cast<char>(c);
    }
  }
  return url;
}

// The path of a file: URL's path part (what follows "file://"): %XX escapes
// decoded. An escaped "/" or NUL would name another file than the URL
// says, so those are refused. False with `error` set.
static bool filePathOfUrl(const std::string& rest, std::string* path, std::string* error) {
  auto hexValue = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  path->clear();
  for (size_t i = 0; i < rest.size(); i++) {
    int hi = -1, lo = -1;
    if (rest[i] == '%' && i + 2 < rest.size()) {
      hi = hexValue(rest[i + 1]);
      lo = hexValue(rest[i + 2]);
    }
    if (hi < 0 || lo < 0) {
      *path += rest[i];
      continue;
    }
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '/' || c == '\0') {
      *error = c == '/' ? "a file: URL must not contain an escaped /" : "a file: URL must not contain an escaped NUL";
      return false;
    }
    *path += c;
    i += 2;
  }
  return true;
}

static std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Lexical clean-up of an absolute path: no ".", "..", or double slashes.
static std::string normalize(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

static std::string stringOf(JSContext* cx, JS::HandleValue v) {
  if (!v.isString()) return "";
  JS::RootedString s(cx, v.toString());
  JS::UniqueChars bytes = JS_EncodeStringToUTF8(cx, s);
  return bytes ? bytes.get() : "";
}

// A specifier as UTF-8; one with a NUL is refused, as its path would end
// there and name another file.
static JS::UniqueChars specifierBytes(JSContext* cx, JS::HandleString spec) {
  if (!kiv_refuseNul(cx, spec, "a module specifier")) return nullptr;
  return JS_EncodeStringToUTF8(cx, spec);
}

static std::string pathOfKey(KivModules* m, const std::string& key) {
  auto it = m->byKey.find(key);
  return it == m->byKey.end() ? key : it->second.path;
}

// An importer as messages name it: its file, or the code's own name ("-e").
static std::string nameOfKey(KivModules* m, const std::string& key) {
  return key.empty() || key[0] == '/' || key.compare(0, 4, "kiv:") == 0 ? pathOfKey(m, key) : key;
}

static bool isJsonFile(const std::string& path) {
  return path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0;
}

// The `type` an import asserts (`assert { type: "json" }`), or "", from a
// module request or a requested module (which holds one). The engine has no
// call for it, so it is read from the request's slot, where the engine keeps
// its assertions as objects of key and value.
static bool assertedType(JSContext* cx, JS::HandleObject given, std::string* type) {
  type->clear();
  JS::RootedObject request(cx, given);
  if (strcmp(JS::GetClass(request)->name, "RequestedModule") == 0) {
    JS::Value inner = JS::GetReservedSlot(request, 0);
    if (!inner.isObject()) return true;
    request = &inner.toObject();
  }
  if (strcmp(JS::GetClass(request)->name, "ModuleRequest") != 0 || JSCLASS_RESERVED_SLOTS(JS::GetClass(request)) < 2)
    return true;
  JS::RootedValue list(cx, JS::GetReservedSlot(request, 1));
  if (!list.isObject()) return true;
  JS::RootedObject array(cx, &list.toObject());
  bool isArray = false;
  uint32_t n = 0;
  if (!JS::IsArrayObject(cx, array, &isArray)) return false;
  if (!isArray) return true;
  if (!JS::GetArrayLength(cx, array, &n)) return false;
  for (uint32_t i = 0; i < n; i++) {
    JS::RootedValue item(cx), value(cx);
    if (!JS_GetElement(cx, array, i, &item)) return false;
    if (!item.isObject()) continue;
    JS::RootedObject entry(cx, &item.toObject());
    bool has = false;
    if (!JS_HasOwnProperty(cx, entry, "type", &has)) return false;
    if (!has) continue;
    if (!JS_GetProperty(cx, entry, "type", &value)) return false;
    *type = stringOf(cx, value);
  }
  return true;
}

// A file's format comes from its name; the type `request` asserts must agree
// with it, else `error` says why. A JSON file imported without one loads all
// the same: it is never run as code. False only with an exception.
static bool checkType(JSContext* cx, JS::HandleObject request, const std::string& key, const std::string& path,
                      std::string* error) {
  std::string type;
  if (!assertedType(cx, request, &type)) return false;
  if (type.empty()) {
    error->clear();
  } else if (type != "json") {
    *error = "unsupported import assertion type \"" + type + "\"";
  } else if (key.compare(0, 4, "kiv:") == 0 || !isJsonFile(path)) {
    *error = "the module is not of type \"json\"";
  } else {
    error->clear();
  }
  return true;
}

// The key and file of `specifier` imported from `referrer` (a module key or a
// script path; empty for code without a file). False with `error` set.
static bool resolveFile(KivContext* kc, const std::string& referrer, const std::string& specifier,
                        std::string* key, std::string* path, std::string* error);

// Looked up on disk once for each referrer and specifier.
static bool resolve(KivContext* kc, const std::string& referrer, const std::string& specifier,
                    std::string* key, std::string* path, std::string* error) {
  std::string memo = referrer + '\n' + specifier;
  auto found = kc->modules->resolved.find(memo);
  if (found != kc->modules->resolved.end()) {
    *key = found->second.first;
    *path = found->second.second;
    return true;
  }
  if (!resolveFile(kc, referrer, specifier, key, path, error)) return false;  // failures are not kept
  kc->modules->resolved.emplace(std::move(memo), std::make_pair(*key, *path));
  return true;
}

// The file of built-in module `name` (what follows "kiv:"), or "".
static std::string builtinFile(KivContext* kc, const std::string& name) {
  bool good = !name.empty() && name.find("..") == std::string::npos && name[0] != '/';
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '/')) good = false;
  if (!good) return "";
  for (const std::string& dir : kiv_pluginDirs(kc)) {
    std::string file = dir + "/" + name + ".js";
    if (isFile(file)) return file;
  }
  return "";
}

static bool resolveFile(KivContext* kc, const std::string& referrer, const std::string& specifier,
                        std::string* key, std::string* path, std::string* error) {
  if (specifier.compare(0, 4, "kiv:") == 0) {
    std::string file = builtinFile(kc, specifier.substr(4));
    if (!file.empty()) {
      *key = specifier;
      *path = file;
      return true;
    }
    *error = "no built-in module of that name";
    return false;
  }
  // What code written for Node asks for: said plainly, with kiv's own
  // module where there is one of that name.
  const bool node = specifier.compare(0, 5, "node:") == 0;
  const std::string bare = node ? specifier.substr(5) : specifier;
  if (node || (!bare.empty() && bare[0] != '/' && bare[0] != '.' && bare.find(':') == std::string::npos)) {
    const bool ours = !builtinFile(kc, bare).empty();
    if (node)
      *error = ours ? "kiv has no node: modules; kiv:" + bare + " is kiv's own" : "kiv has no node: modules";
    else
      *error = "a module specifier is a path starting with /, ./ or ../, or kiv:NAME" +
               (ours ? "; kiv:" + bare + " is the built-in module" : std::string("; kiv has no package directories"));
    return false;
  }
  std::string target = specifier;
  if (target.compare(0, 7, "file://") == 0 && !filePathOfUrl(target.substr(7), &target, error)) return false;
  if (target.empty() || (target[0] != '/' && target.compare(0, 2, "./") != 0 &&
                         target.compare(0, 3, "../") != 0 && target != "." && target != "..")) {
    *error = "a module specifier is a path starting with /, ./ or ../, or kiv:NAME";
    return false;
  }
  if (target[0] != '/') {
    std::string from = referrer.empty() ? kc->loadBase + "/-" : pathOfKey(kc->modules, referrer);
    target = dirOf(from) + "/" + target;
  }
  target = normalize(target);
  if (!isFile(target)) {
    *error = isDirectory(target) ? "a directory, not a module file" : "no such file";
    return false;
  }
  char real[PATH_MAX];
  *key = realpath(target.c_str(), real) ? real : target;
  *path = *key;
  return true;
}

static JSObject* loadModule(KivContext* kc, const std::string& key, const std::string& path,
                            const std::string* source);

// The module's source: `given`, or else the file read into `text`.
static bool readModuleFile(JSContext* cx, const std::string& path, std::string* text) {
  std::string error;
  if (kiv_readFile(path, text, &error)) return true;
  JS_ReportErrorUTF8(cx, "cannot read module '%s': %s", path.c_str(), error.c_str());
  return false;
}

// import(SPECIFIER, { with: {...} }) -> import(SPECIFIER, { assert: {...} }): this
// engine reads an import()'s attributes under their older name only, and
// would otherwise load the module unchecked (a script as code where JSON
// was asked for). Strings, template literals and comments are skipped; the
// specifier may hold brackets and strings. False when there is none.
static bool respellDynamicWith(const std::string& s, std::string* out) {
  const size_t n = s.size();
  auto ident = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80); };
  // Past white space and comments.
  auto space = [&](size_t j) {
    for (;;) {
      while (j < n && isspace(static_cast<unsigned char>(s[j]))) j++;
      if (j + 1 >= n || s[j] != '/' || (s[j + 1] != '/' && s[j + 1] != '*')) return j;
      const size_t end = s[j + 1] == '/' ? s.find('\n', j) : s.find("*/", j + 2);
      if (end == std::string::npos) return n;
      j = end + (s[j + 1] == '/' ? 1 : 2);
    }
  };
  // Past the string or template literal starting at j (a quote ends at a line's end).
  auto quoted = [&](size_t j) {
    const char q = s[j++];
    while (j < n && s[j] != q && (q == '`' || s[j] != '\n')) j += s[j] == '\\' ? 2 : 1;
    return j + 1;
  };
  std::vector<size_t> spots;
  for (size_t i = 0; i < n;) {
    const char c = s[i];
    if (c == '/' && i + 1 < n && (s[i + 1] == '/' || s[i + 1] == '*')) {
      i = s[i + 1] == '/' ? s.find('\n', i) : s.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += s[i] == '*' ? 2 : 1;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      i = quoted(i);
      continue;
    }
    if (c != 'i' || s.compare(i, 6, "import") != 0 || (i > 0 && (ident(s[i - 1]) || s[i - 1] == '.')) ||
        (i + 6 < n && ident(s[i + 6]))) {
      i++;
      continue;
    }
    size_t j = space(i + 6);
    i += 6;
    if (j >= n || s[j] != '(') continue;
    int depth = 0;
    for (j++; j < n; j++) {
      const char d = s[j];
      if (d == '"' || d == '\'' || d == '`') {
        j = quoted(j) - 1;
      } else if (d == '(' || d == '[' || d == '{') {
        depth++;
      } else if (d == ')' || d == ']' || d == '}') {
        if (depth-- == 0) break;
      } else if (d == ',' && depth == 0) {
        break;
      }
    }
    if (j >= n || s[j] != ',') continue;
    j = space(j + 1);
    if (j >= n || s[j] != '{') continue;
    j = space(j + 1);
    if (s.compare(j, 4, "with") != 0 || (j + 4 < n && ident(s[j + 4]))) continue;
    const size_t colon = space(j + 4);
    if (colon < n && s[colon] == ':') spots.push_back(j);
  }
  if (spots.empty()) return false;
  out->clear();
  size_t last = 0;
  for (size_t at : spots) {
    out->append(s, last, at - last);
    out->append("assert");
    last = at + 4;
  }
  out->append(s, last, std::string::npos);
  return true;
}

static bool moduleSource(JSContext* cx, const std::string& path, const std::string* given, std::string* text,
                         JS::SourceText<mozilla::Utf8Unit>* src) {
  if (!given) {
    if (!readModuleFile(cx, path, text)) return false;
    given = text;
  }
  std::string respelled;
  if (respellDynamicWith(*given, &respelled)) {
    *text = std::move(respelled);
    given = text;
  }
  return src->init(cx, given->data(), given->size(), JS::SourceOwnership::Borrowed);
}

// Built-in modules are compiled once per engine build and file, and their
// stencils kept in the user's cache: start-up then skips reading the source
// and the parser. The key is the file's identity, size and times, so an
// edited module is compiled again.
static JSObject* compileBuiltin(KivContext* kc, const std::string& key, const std::string& path,
                                const std::string* given, JS::CompileOptions& options) {
  JSContext* cx = kc->cx;
  std::string dir = kiv_cacheDirectory();
  // One entry per module file: two kiv trees (a build and an install) do
  // not evict each other's.
  char where[20];
  snprintf(where, sizeof where, "-%08llx",
           static_cast<unsigned long long>(kiv_hashWithBuild(path) & 0xffffffffu));
  std::string file = dir.empty() ? "" : dir + "/module-" + key.substr(4) + where + ".bin";
  for (char& c : file)
    if (c == '/' && &c > &file[dir.size()]) c = '_';
  struct stat st;
  uint64_t hash = 0;
  if (!given && stat(path.c_str(), &st) == 0) {
    // The change time too: every write and every utime moves it, so a file
    // rewritten with its old size and modification time still misses.
    char id[160];
    snprintf(id, sizeof id, ":%llu:%llu:%lld:%lld.%09ld:%lld.%09ld",
             static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
             st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
    hash = kiv_hashWithBuild(key + '\0' + path + id);
  }
  // Decoding copies what it needs, so one buffer per thread serves every module.
  static thread_local KivCacheBytes cached;
  if (hash && !file.empty() && kiv_readCache(file, hash, &cached)) {
    JS::DecodeOptions decode(options);
    JS::Stencil* raw = nullptr;
    JS::TranscodeRange range(reinterpret_cast<const uint8_t*>(cached.data.get()), cached.size);
    if (JS::DecodeStencil(cx, decode, range, &raw) == JS::TranscodeResult::Ok && raw) {
      RefPtr<JS::Stencil> stencil = already_AddRefed<JS::Stencil>(raw);
      JS::InstantiateOptions instantiate(options);
      return JS::InstantiateModuleStencil(cx, instantiate, stencil);
    }
    JS_ClearPendingException(cx);
  }
  std::string text;
  JS::SourceText<mozilla::Utf8Unit> src;
  if (!moduleSource(cx, path, given, &text, &src)) return nullptr;
  RefPtr<JS::Stencil> stencil = JS::CompileModuleScriptToStencil(cx, options, src);
  if (!stencil) return nullptr;
  JS::InstantiateOptions instantiate(options);
  JS::RootedObject module(cx, JS::InstantiateModuleStencil(cx, instantiate, stencil));
  if (!module) return nullptr;
  JS::TranscodeBuffer buffer;
  if (hash && !file.empty() && JS::EncodeStencil(cx, stencil, buffer) == JS::TranscodeResult::Ok)
    kiv_writeCache(file, hash, buffer.begin(), buffer.length());
  JS_ClearPendingException(cx);
  return module;
}

// A syntax error in an imported file also names who imported it, and as what.
static void noteImporter(JSContext* cx, const char* specifier, const std::string& importer, uint32_t line) {
  JS::RootedValue e(cx);
  if (!JS_GetPendingException(cx, &e) || !e.isObject()) return;
  JS::RootedObject obj(cx, &e.toObject());
  JSErrorReport* report = JS_ErrorFromException(cx, obj);
  if (!report || report->exnType != JSEXN_SYNTAXERR) return;
  JS::RootedValue message(cx);
  if (!JS_GetProperty(cx, obj, "message", &message) || !message.isString()) {
    JS_SetPendingException(cx, e);
    return;
  }
  std::string text = stringOf(cx, message);
  if (text.find(" (imported as '") == std::string::npos) {
    text +=
        " (imported as '" + std::string(specifier) + "' from " + importer + ":" + std::to_string(line) + ")";
    JS::RootedString s(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
    if (s) JS_SetProperty(cx, obj, "message", JS::RootedValue(cx, JS::StringValue(s)));
  }
  JS_SetPendingException(cx, e);
}

// Loads every module `module` imports, so that instantiation finds them all.
static bool loadRequests(KivContext* kc, JS::HandleObject module, const std::string& key) {
  JSContext* cx = kc->cx;
  JS::RootedObject requests(cx, JS::GetRequestedModules(cx, module));
  uint32_t n = 0;
  if (!requests || !JS::GetArrayLength(cx, requests, &n)) return false;
  for (uint32_t i = 0; i < n; i++) {
    JS::RootedValue request(cx);
    if (!JS_GetElement(cx, requests, i, &request)) return false;
    JS::RootedString spec(cx, JS::GetRequestedModuleSpecifier(cx, request));
    if (!spec) return false;
    uint32_t line = 0, column = 0;
    JS::GetRequestedModuleSourcePos(cx, request, &line, &column);
    if (!kiv_refuseNul(cx, spec, "a module specifier")) {
      // Said with where it is, as the loader's other errors are.
      JS_ClearPendingException(cx);
      JS_ReportErrorUTF8(cx, "a module specifier must not contain NUL (imported from %s:%u)",
                         nameOfKey(kc->modules, key).c_str(), line);
      return false;
    }
    JS::UniqueChars specBytes = JS_EncodeStringToUTF8(cx, spec);
    if (!specBytes) return false;
    std::string depKey, depPath, error;
    if (!resolve(kc, key, specBytes.get(), &depKey, &depPath, &error)) {
      JS_ReportErrorUTF8(cx, "cannot find module '%s' imported from %s:%u (%s)", specBytes.get(),
                         nameOfKey(kc->modules, key).c_str(), line, error.c_str());
      return false;
    }
    JS::RootedObject requested(cx, request.isObject() ? &request.toObject() : nullptr);
    if (requested && !checkType(cx, requested, depKey, depPath, &error)) return false;
    if (!error.empty()) {
      JS_ReportErrorUTF8(cx, "cannot import '%s' from %s:%u: %s", specBytes.get(),
                         nameOfKey(kc->modules, key).c_str(), line, error.c_str());
      return false;
    }
    if (!loadModule(kc, depKey, depPath, nullptr)) {
      noteImporter(cx, specBytes.get(), nameOfKey(kc->modules, key), line);
      return false;
    }
  }
  return true;
}

// A JSON file's value. A byte-order mark is skipped; a syntax error names
// the file, as a module's does.
static bool parseJsonFile(JSContext* cx, const std::string& path, JS::MutableHandleValue value) {
  std::string text;
  if (!readModuleFile(cx, path, &text)) return false;
  size_t skip = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  if (text.size() - skip > UINT32_MAX) {
    JS_ReportErrorUTF8(cx, "cannot read module '%s': too large for a JSON text", path.c_str());
    return false;
  }
  // Bytes that are not UTF-8 read as U+FFFD, as a decoder reads them.
  std::u16string units(text.size() - skip, u'\0');
  size_t count = 0;
  kiv_decodeUtf8(reinterpret_cast<const uint8_t*>(text.data()) + skip, text.size() - skip, false, &units[0], &count);
  if (JS_ParseJSON(cx, units.data(), static_cast<uint32_t>(count), value)) return true;
  JS::RootedValue e(cx);
  if (!JS_GetPendingException(cx, &e)) return false;
  JS_ClearPendingException(cx);
  std::string message = "invalid JSON";
  if (e.isObject()) {
    JS::RootedObject obj(cx, &e.toObject());
    JS::RootedValue m(cx);
    if (JS_GetProperty(cx, obj, "message", &m) && m.isString()) message = stringOf(cx, m);
  }
  JS_ClearPendingException(cx);
  // "JSON.parse: what at line L column C of the JSON data": the error is
  // placed there in the file.
  unsigned line = 1, column = 1;
  size_t at = message.find(" at line ");
  if (at != std::string::npos) sscanf(message.c_str() + at, " at line %u column %u", &line, &column);
  if (message.compare(0, 12, "JSON.parse: ") == 0) message = message.substr(12);
  std::string shown = "invalid JSON: " + message;
  JS::RootedString s(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(shown.data(), shown.size())));
  JS::RootedString file(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(path.data(), path.size())));
  JS::RootedValue err(cx);
  if (!s || !file ||
      !JS::CreateError(cx, JSEXN_SYNTAXERR, nullptr, file, line, column ? column - 1 : 0, nullptr, s,
                       JS::NothingHandleValue, &err))
    return false;
  JS_SetPendingException(cx, err);
  return false;
}

// The pending syntax error stops at `with` after an import's string: that
// `with` becomes `assert`. False if the error is any other.
static bool respellAttributes(JSContext* cx, std::string* text) {
  JS::RootedValue e(cx);
  if (!JS_GetPendingException(cx, &e) || !e.isObject()) return false;
  JS::RootedObject obj(cx, &e.toObject());
  JSErrorReport* report = JS_ErrorFromException(cx, obj);
  if (!report || report->exnType != JSEXN_SYNTAXERR || report->lineno == 0) return false;
  size_t at = 0;
  for (unsigned line = 1; line < report->lineno; line++) {
    at = text->find('\n', at);
    if (at == std::string::npos) return false;
    at++;
  }
  at += report->column;
  if (at + 4 > text->size() || text->compare(at, 4, "with") != 0) return false;
  auto word = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  if (at + 4 < text->size() && word((*text)[at + 4])) return false;
  size_t before = at;
  while (before > 0 && isspace(static_cast<unsigned char>((*text)[before - 1]))) before--;
  size_t after = at + 4;
  while (after < text->size() && isspace(static_cast<unsigned char>((*text)[after]))) after++;
  if (before == 0 || ((*text)[before - 1] != '"' && (*text)[before - 1] != '\'') || after >= text->size() ||
      (*text)[after] != '{')
    return false;
  text->replace(at, 4, "assert");
  return true;
}

// A module of the user's: `source`, or else the file at `path`.
static JSObject* compileModuleText(JSContext* cx, const JS::CompileOptions& options, const std::string& path,
                                   const std::string* source) {
  std::string text;
  JS::SourceText<mozilla::Utf8Unit> src;
  if (!moduleSource(cx, path, source, &text, &src)) return nullptr;
  JS::RootedObject module(cx, JS::CompileModule(cx, options, src));
  // Import attributes (`with { type: "json" }`) are the newer spelling of
  // the assertions this engine parses: where it stops at such a `with`,
  // it is read as `assert` and compiled again (the source copied only then).
  if (!module && source && text.empty()) text = *source;
  for (int tries = 0; !module && tries < 64 && respellAttributes(cx, &text); tries++) {
    JS_ClearPendingException(cx);
    JS::SourceText<mozilla::Utf8Unit> again;
    if (!again.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) return nullptr;
    module = JS::CompileModule(cx, options, again);
  }
  return module;
}

static JSObject* loadModule(KivContext* kc, const std::string& key, const std::string& path,
                            const std::string* source) {
  JSContext* cx = kc->cx;
  KivModules* m = kc->modules;
  auto found = m->byKey.find(key);
  if (found != m->byKey.end()) return found->second.module;
  // Built-in modules show as kiv:NAME in stacks and messages, and code
  // given on the command line or standard input by its name ("-e").
  const bool builtin = key.compare(0, 4, "kiv:") == 0;
  std::string shown = key[0] == '/' ? path : key;
  JS::CompileOptions options(cx);
  options.setFileAndLine(shown.c_str(), 1);
  JS::RootedObject module(cx);
  JS::RootedValue json(cx);
  if (builtin) {
    module = compileBuiltin(kc, key, path, source, options);
  } else if (!source && isJsonFile(path)) {
    if (!parseJsonFile(cx, path, &json)) return nullptr;
    static const char kJsonModule[] = "export default import.meta.json;\n";
    JS::SourceText<mozilla::Utf8Unit> src;
    if (!src.init(cx, kJsonModule, sizeof kJsonModule - 1, JS::SourceOwnership::Borrowed)) return nullptr;
    module = JS::CompileModule(cx, options, src);
  } else {
    module = compileModuleText(cx, options, path, source);
  }
  if (!module) return nullptr;
  JS::RootedString keyString(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(key.data(), key.size())));
  if (!keyString) return nullptr;
  JS::SetModulePrivate(module, JS::StringValue(keyString));
  // Registered before its imports load, so that cycles end here.
  KivModules::Entry& e = m->byKey[key];
  e.module = module;
  e.path = path;
  e.json = json;
  if (!loadRequests(kc, module, key)) {
    m->byKey.erase(key);
    return nullptr;
  }
  return module;
}

static JSObject* resolveHook(JSContext* cx, JS::HandleValue referencingPrivate, JS::HandleObject request) {
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || !kc->modules) return nullptr;
  JS::RootedString spec(cx, JS::GetModuleRequestSpecifier(cx, request));
  if (!spec) return nullptr;
  JS::UniqueChars specBytes = specifierBytes(cx, spec);
  if (!specBytes) return nullptr;
  std::string referrer = stringOf(cx, referencingPrivate);
  std::string key, path, error;
  const char* from = !referrer.empty() ? nullptr : kc->info && kc->info->hasCode ? kc->info->codeName.c_str() : "-e";
  if (!resolve(kc, referrer, specBytes.get(), &key, &path, &error)) {
    JS_ReportErrorUTF8(cx, "cannot find module '%s' imported from %s (%s)", specBytes.get(),
                       from ? from : nameOfKey(kc->modules, referrer).c_str(), error.c_str());
    return nullptr;
  }
  if (!checkType(cx, request, key, path, &error)) return nullptr;
  if (!error.empty()) {
    JS_ReportErrorUTF8(cx, "cannot import '%s' from %s: %s", specBytes.get(),
                       from ? from : nameOfKey(kc->modules, referrer).c_str(), error.c_str());
    return nullptr;
  }
  return loadModule(kc, key, path, nullptr);
}

// import.meta.resolve(specifier) -> the URL the module's import of specifier
// loads: kiv:NAME, or file:///PATH. Throws as the import would fail.
static bool kiv_meta_resolve(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  if (!kc || !kc->modules) return false;
  if (!args.get(0).isString()) {
    JS_ReportErrorASCII(cx, "import.meta.resolve: the specifier must be a string");
    return false;
  }
  JS::RootedValue referrer(cx, js::GetFunctionNativeReserved(&args.callee(), 0));
  JS::RootedString spec(cx, args[0].toString());
  JS::UniqueChars specBytes = specifierBytes(cx, spec);
  if (!specBytes) return false;
  std::string from = stringOf(cx, referrer);
  std::string key, path, error;
  if (!resolve(kc, from, specBytes.get(), &key, &path, &error)) {
    JS_ReportErrorUTF8(cx, "cannot find module '%s' imported from %s (%s)", specBytes.get(),
                       nameOfKey(kc->modules, from).c_str(), error.c_str());
    return false;
  }
  std::string url = key.compare(0, 4, "kiv:") == 0 ? key : fileUrl(path);
  JSString* s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(url.data(), url.size()));
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

static bool metadataHook(JSContext* cx, JS::HandleValue privateValue, JS::HandleObject meta) {
  KivContext* kc = kiv_currentContext(cx);
  if (!kc) return true;
  std::string key = stringOf(cx, privateValue);
  std::string path = pathOfKey(kc->modules, key);
  bool builtin = key.compare(0, 4, "kiv:") == 0;
  std::string url = builtin ? key : fileUrl(path);
  auto define = [&](const char* name, const std::string& value) {
    JS::RootedString s(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(value.data(), value.size())));
    return s && JS_DefineProperty(cx, meta, name, s, JSPROP_ENUMERATE);
  };
  if (!define("url", url) || !define("filename", path) || !define("dirname", dirOf(path))) return false;
  // As Python's __name__ == "__main__": a file that is both a tool and a module.
  const bool isEntry = !kc->modules->entryKey.empty() && key == kc->modules->entryKey;
  if (!JS_DefineProperty(cx, meta, "main", isEntry ? JS::TrueHandleValue : JS::FalseHandleValue, JSPROP_ENUMERATE))
    return false;
  auto entry = kc->modules->byKey.find(key);
  if (entry != kc->modules->byKey.end() && !entry->second.json.get().isUndefined()) {
    JS::RootedValue json(cx, entry->second.json);
    return JS_DefineProperty(cx, meta, "json", json, 0);
  }
  JSFunction* fn = js::NewFunctionWithReserved(cx, kiv_meta_resolve, 1, 0, "resolve");
  if (!fn) return false;
  js::SetFunctionNativeReserved(JS_GetFunctionObject(fn), 0, privateValue);
  JS::RootedObject resolver(cx, JS_GetFunctionObject(fn));
  return JS_DefineProperty(cx, meta, "resolve", resolver, JSPROP_ENUMERATE);
}

// Instantiates and evaluates a loaded module; the result is its evaluation
// promise (top-level await).
static bool evaluateModule(JSContext* cx, JS::HandleObject module, JS::MutableHandleValue promise) {
  if (!JS::ModuleInstantiate(cx, module)) return false;
  return JS::ModuleEvaluate(cx, module, promise);
}

// The job that evaluates a dynamically imported module (reserved slot 0):
// its result, the evaluation promise, is what the import waits for.
static bool evaluateImported(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedObject module(cx, &js::GetFunctionNativeReserved(&args.callee(), 0).toObject());
  JS::RootedValue evaluation(cx);
  if (!evaluateModule(cx, module, &evaluation)) return false;
  args.rval().set(evaluation);
  return true;
}

// import() loads the module at once (a missing file rejects), but evaluates
// it in a job of its own, as the language has it: the code after the
// import() call runs first, and a module that imports itself while it is
// still being evaluated (a top-level await of its own import()) waits for
// itself, as in Node, instead of failing inside the engine.
static bool dynamicImportHook(JSContext* cx, JS::HandleValue referencingPrivate, JS::HandleObject request,
                              JS::HandleObject promise) {
  KivContext* kc = kiv_currentContext(cx);
  bool ok = false;
  JS::RootedObject evaluationPromise(cx);
  if (kc && kc->modules) {
    JS::RootedObject module(cx, resolveHook(cx, referencingPrivate, request));
    JSFunction* job = module ? js::NewFunctionWithReserved(cx, evaluateImported, 0, 0, "import") : nullptr;
    if (job) {
      js::SetFunctionNativeReserved(JS_GetFunctionObject(job), 0, JS::ObjectValue(*module));
      JS::RootedObject onStart(cx, JS_GetFunctionObject(job));
      JS::RootedObject started(cx, JS::CallOriginalPromiseResolve(cx, JS::UndefinedHandleValue));
      evaluationPromise = started ? JS::CallOriginalPromiseThen(cx, started, onStart, nullptr) : nullptr;
      ok = evaluationPromise != nullptr;
    }
  }
  if (!ok) {
    JS::RootedValue error(cx);
    if (!JS_GetPendingException(cx, &error)) return false;
    JS_ClearPendingException(cx);
    evaluationPromise = JS::NewPromiseObject(cx, nullptr);
    if (!evaluationPromise || !JS::RejectPromise(cx, evaluationPromise, error)) return false;
  }
  return JS::FinishDynamicModuleImport(cx, evaluationPromise, referencingPrivate, request, promise);
}

// A rejected evaluation of the main module is an uncaught exception.
static bool mainRejected(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS::RootedValue reason(cx, args.get(0));
  kiv_handleException(cx, reason);
  args.rval().setUndefined();
  return true;
}

bool kiv_runMainModule(KivContext* kc, const std::string& name, const std::string& source, bool entry) {
  JSContext* cx = kc->cx;
  char real[PATH_MAX];
  std::string key, path = name;
  if (entry && kc->info && kc->info->hasCode) {
    // Code with no file of its own (-e, standard input) lives in the
    // working directory, as in Node: its relative imports start there.
    key = name;
    path = kc->loadBase + "/" + name;
  } else {
    key = realpath(path.c_str(), real) ? real : path;
  }
  if (entry) kc->modules->entryKey = key;
  JS::RootedObject module(cx, loadModule(kc, key, path, &source));
  JS::RootedValue evaluation(cx);
  if (!module || !evaluateModule(cx, module, &evaluation)) return false;
  if (evaluation.isObject() && JS::IsPromiseObject(JS::RootedObject(cx, &evaluation.toObject()))) {
    JS::RootedObject p(cx, &evaluation.toObject());
    kc->modules->mainEvaluation = p;
    JS::RootedObject onRejected(cx, JS_GetFunctionObject(JS_NewFunction(cx, mainRejected, 1, 0, "main")));
    if (!onRejected || !JS::AddPromiseReactions(cx, p, nullptr, onRejected)) return false;
  }
  return true;
}

bool kiv_mainModulePending(KivContext* kc) {
  if (!kc->modules || !kc->modules->mainEvaluation) return false;
  JS::RootedObject p(kc->cx, kc->modules->mainEvaluation);
  return JS::GetPromiseState(p) == JS::PromiseState::Pending;
}

// --- classic scripts -------------------------------------------------------------

static bool needsModule(JSContext* cx) {
  JS::RootedValue e(cx);
  if (!JS_GetPendingException(cx, &e) || !e.isObject()) return false;
  JS::RootedObject obj(cx, &e.toObject());
  JSErrorReport* report = JS_ErrorFromException(cx, obj);
  if (!report || report->exnType != JSEXN_SYNTAXERR || !report->message()) return false;
  const char* text = report->message().c_str();
  return strstr(text, "may only appear at top level of a module") ||
         strstr(text, "may only appear in a module") || strstr(text, "top level bodies of modules");
}

// An await outside async functions is refused in the same words at the top
// level (where a module allows it) and in a plain function (where nothing
// does), and where a script takes `await` for a name (`print(await x)`) the
// error is about what follows it: a syntax error in text with an await is a
// module's top-level await when the text compiles as one (nothing else a
// script refuses compiles as a module without import or export). Otherwise
// the script's own error stays.
static bool awaitNeedsModule(JSContext* cx, const JS::CompileOptions& options, const std::string& code) {
  JS::RootedValue e(cx);
  if (!JS_GetPendingException(cx, &e) || !e.isObject()) return false;
  JS::RootedObject obj(cx, &e.toObject());
  JSErrorReport* report = JS_ErrorFromException(cx, obj);
  if (!report || report->exnType != JSEXN_SYNTAXERR || code.find("await") == std::string::npos) return false;
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed)) return false;
  JS_ClearPendingException(cx);
  JS::CompileOptions again(cx, options);
  JS::RootedObject module(cx, JS::CompileModule(cx, again, text));
  // Neither compiles: the error of the reading that got further is the one
  // that names the fault (an await at the top and a typo below it).
  JS::RootedValue asModule(cx);
  if (!module && JS_GetPendingException(cx, &asModule) && asModule.isObject()) {
    JS::RootedObject other(cx, &asModule.toObject());
    JSErrorReport* r = JS_ErrorFromException(cx, other);
    if (r && r->exnType == JSEXN_SYNTAXERR &&
        (r->lineno > report->lineno || (r->lineno == report->lineno && r->column > report->column)))
      e.set(asModule);
  }
  JS_ClearPendingException(cx);
  JS_SetPendingException(cx, e);
  return module != nullptr;
}

// A classic script of the user's; when it fails for being a module
// (import, export, top-level await), *wantsModule says so and nothing is
// pending.
static JSScript* compileClassic(JSContext* cx, const std::string& path, const std::string& source,
                                bool* wantsModule) {
  if (wantsModule) *wantsModule = false;
  JS::CompileOptions options(cx);
  options.setFileAndLine(path.c_str(), 1);
  std::string respelled;
  const std::string& code = respellDynamicWith(source, &respelled) ? respelled : source;
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed)) return nullptr;
  JSScript* script = JS::Compile(cx, options, text);
  if (!script && wantsModule && (needsModule(cx) || awaitNeedsModule(cx, options, code))) {
    JS_ClearPendingException(cx);
    *wantsModule = true;
  }
  return script;
}

bool kiv_runClassicScript(JSContext* cx, const std::string& path, const std::string& source,
                          JS::MutableHandleValue rval, bool* wantsModule) {
  JS::RootedScript script(cx, compileClassic(cx, path, source, wantsModule));
  if (!script) return false;
  // import() in the script resolves from its file.
  if (!path.empty() && path[0] == '/') {
    JS::RootedString p(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(path.data(), path.size())));
    if (!p) return false;
    JS::SetScriptPrivate(script, JS::StringValue(p));
  }
  return JS_ExecuteScript(cx, script, rval);
}

// `kiv --check`: compiles the main script as it would run (a classic script,
// or a module when it needs to be one) and runs nothing, imports included.
bool kiv_checkSyntax(JSContext* cx, const std::string& path, const std::string& source, bool module) {
  if (!module) {
    bool wantsModule = false;
    if (JS::RootedScript(cx, compileClassic(cx, path, source, &wantsModule))) return true;
    if (!wantsModule) return false;
  }
  JS::CompileOptions options(cx);
  options.setFileAndLine(path.c_str(), 1);
  return compileModuleText(cx, options, path, &source) != nullptr;
}

// --- lazy globals ------------------------------------------------------------------

struct LazyGlobal {
  const char* name;
  const char* module;
  const char* exportName;
};

static const LazyGlobal kLazyGlobals[] = {
    {"console", "kiv:console", "console"},
    {"TextEncoder", "kiv:encoding", "TextEncoder"},
    {"TextDecoder", "kiv:encoding", "TextDecoder"},
    {"atob", "kiv:encoding", "atob"},
    {"btoa", "kiv:encoding", "btoa"},
    {"process", "kiv:process", "process"},
    {"Worker", "kiv:worker", "Worker"},
    {"MessageEvent", "kiv:worker", "MessageEvent"},
    {"fetch", "kiv:http", "fetch"},
    {"Headers", "kiv:http", "Headers"},
    {"Response", "kiv:http", "Response"},
    {"URL", "kiv:url", "URL"},
    {"URLSearchParams", "kiv:url", "URLSearchParams"},
    {"Event", "kiv:events", "Event"},
    {"EventTarget", "kiv:events", "EventTarget"},
    {"CustomEvent", "kiv:events", "CustomEvent"},
    {"AbortController", "kiv:events", "AbortController"},
    {"AbortSignal", "kiv:events", "AbortSignal"},
    {"DOMException", "kiv:events", "DOMException"},
    {"crypto", "kiv:crypto", "crypto"},
    {"navigator", "kiv:os", "navigator"},
};

// The namespace of a built-in module, evaluated now; false with an exception.
bool kiv_importBuiltin(KivContext* kc, const char* specifier, JS::MutableHandleObject ns) {
  JSContext* cx = kc->cx;
  std::string key, path, error;
  if (!resolve(kc, "", specifier, &key, &path, &error)) {
    JS_ReportErrorUTF8(cx, "cannot find module '%s' (%s)", specifier, error.c_str());
    return false;
  }
  JS::RootedObject module(cx, loadModule(kc, key, path, nullptr));
  JS::RootedValue evaluation(cx);
  if (!module || !evaluateModule(cx, module, &evaluation)) return false;
  // Built-in modules use no top-level await: evaluation is complete, and a
  // rejected promise carries its exception.
  if (evaluation.isObject() && JS::IsPromiseObject(JS::RootedObject(cx, &evaluation.toObject()))) {
    JS::RootedObject p(cx, &evaluation.toObject());
    if (JS::GetPromiseState(p) == JS::PromiseState::Rejected) {
      JS::RootedValue reason(cx, JS::GetPromiseResult(p));
      JS::SetSettledPromiseIsHandled(cx, p);
      JS_SetPendingException(cx, reason);
      return false;
    }
  }
  ns.set(JS::GetModuleNamespace(cx, module));
  return ns != nullptr;
}

static bool lazyGet(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  const LazyGlobal& g = kLazyGlobals[js::GetFunctionNativeReserved(&args.callee(), 0).toInt32()];
  JS::RootedObject ns(cx);
  if (!kc || !kiv_importBuiltin(kc, g.module, &ns)) return false;
  JS::RootedValue value(cx);
  if (!JS_GetProperty(cx, ns, g.exportName, &value)) return false;
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  if (!JS_DefineProperty(cx, global, g.name, value, 0)) return false;
  args.rval().set(value);
  return true;
}

bool kiv_isLazyGlobalGetter(JSObject* getter) {
  return getter && JS_ObjectIsFunction(getter) && JS_IsNativeFunction(getter, lazyGet);
}

// importBuiltin("kiv:NAME") -> the module's namespace, evaluated now: what
// a built-in module uses to load another only when one of its functions
// needs it (import declarations load at once).
static bool kiv_core_importBuiltin(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  KivContext* kc = kiv_currentContext(cx);
  if (!args.get(0).isString()) {
    JS_ReportErrorASCII(cx, "importBuiltin: the name must be a string such as \"kiv:fs\"");
    return false;
  }
  JS::RootedString name(cx, args[0].toString());
  JS::UniqueChars specifier = specifierBytes(cx, name);
  if (!specifier) return false;
  if (strncmp(specifier.get(), "kiv:", 4) != 0) {
    JS_ReportErrorUTF8(cx, "importBuiltin: '%s' is not a built-in module (kiv:NAME)", specifier.get());
    return false;
  }
  JS::RootedObject ns(cx);
  if (!kc || !kiv_importBuiltin(kc, specifier.get(), &ns)) return false;
  args.rval().setObject(*ns);
  return true;
}

static bool lazySet(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  const LazyGlobal& g = kLazyGlobals[js::GetFunctionNativeReserved(&args.callee(), 0).toInt32()];
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  if (!JS_DefineProperty(cx, global, g.name, args.get(0), 0)) return false;
  args.rval().setUndefined();
  return true;
}

static bool defineLazyGlobals(JSContext* cx, JS::HandleObject global) {
  for (size_t i = 0; i < sizeof kLazyGlobals / sizeof kLazyGlobals[0]; i++) {
    JSFunction* get = js::NewFunctionWithReserved(cx, lazyGet, 0, 0, kLazyGlobals[i].name);
    JSFunction* set = get ? js::NewFunctionWithReserved(cx, lazySet, 1, 0, kLazyGlobals[i].name) : nullptr;
    if (!set) return false;
    JS::RootedObject getter(cx, JS_GetFunctionObject(get)), setter(cx, JS_GetFunctionObject(set));
    js::SetFunctionNativeReserved(getter, 0, JS::Int32Value(static_cast<int32_t>(i)));
    js::SetFunctionNativeReserved(setter, 0, JS::Int32Value(static_cast<int32_t>(i)));
    if (!JS_DefineProperty(cx, global, kLazyGlobals[i].name, getter, setter, 0)) return false;
  }
  return true;
}

bool kiv_initModules(KivContext* kc, JS::HandleObject global, JS::HandleObject core) {
  JSContext* cx = kc->cx;
  if (!JS_DefineFunction(cx, core, "importBuiltin", kiv_core_importBuiltin, 1, JSPROP_ENUMERATE))
    return false;
  kc->modules = new KivModules();
  JS_AddExtraGCRootsTracer(cx, traceModules, kc->modules);
  JSRuntime* rt = JS_GetRuntime(cx);
  JS::SetModuleResolveHook(rt, resolveHook);
  JS::SetModuleMetadataHook(rt, metadataHook);
  JS::SetModuleDynamicImportHook(rt, dynamicImportHook);
  // `assert { type: "json" }` on imports, and import()'s options.
  JS::ContextOptionsRef(cx).setImportAssertions(true);
  JS::SetSupportedAssertionsHook(
      rt, [](JSContext*, JS::ImportAssertionVector& kinds) { return kinds.append(JS::ImportAssertion::Type); });
  return defineLazyGlobals(cx, global);
}

void kiv_destroyModules(KivContext* kc) {
  if (!kc->modules) return;
  JS_RemoveExtraGCRootsTracer(kc->cx, traceModules, kc->modules);
  delete kc->modules;
  kc->modules = nullptr;
}
