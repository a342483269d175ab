// Loading plug-ins and building _native.<library> from their registrations.
#define KIV_SOURCE "kivregistrar"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "kivcommon.h"
#include "kivcore.h"

// Fills the script-visible _native object from shared libraries. For each plug-in found,
// loadPlugin calls its initLibrary with the context's record, and the plug-in asks that record for
// a registrar by library name. The operations in the registrar's table then define functions,
// classes and constants directly on that library's object. They receive only a Registrar pointer,
// so the context and library object travel in the derived struct behind it. A definition that
// fails is printed to stderr and loading goes on.
struct KivPlugin {
  std::string path;
  void* handle;
};

// A registrar for one library: the plug-in sees the operation table, and
// each operation gets back to the library object from it.
struct LibraryRegistrar : Registrar {
  JSContext* cx;
  // A persistent root, because the registrar lives on the heap and outlasts the stack scope that
  // made it.
  JS::PersistentRootedObject library;
  std::string name;
  LibraryRegistrar(JSContext* c, JSObject* lib, const char* n)
      : Registrar(), cx(c), library(c, lib), name(n) {}
};

// The downcast holds only for tables made by getRegistrar, which allocates a LibraryRegistrar for
// each one.
static LibraryRegistrar* self(Registrar* r) {
  return static_cast<LibraryRegistrar*>(r);
}

static void complain(JSContext* cx, const LibraryRegistrar* lr, const char* what, const char* name) {
  // Callers carry on with the next entry, so the engine must not be left with an exception
  // pending.
  JS_ClearPendingException(cx);
  fprintf(stderr, "kiv: library \"%s\": cannot define %s \"%s\"\n", lr->name.c_str(), what,
          name ? name : "?");
}

// The prototype of class `cls` registered by library `library`.
static JSObject* classPrototype(JSContext* cx, const char* library, const JSClass* cls) {
  // Reads _native[library][class name].prototype one step at a time, so a class must be registered
  // before an object constant can name it. A null return may leave an exception pending, which the
  // caller clears through complain.
  JS::RootedValue native(cx), lib(cx), ctor(cx), proto(cx);
  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  if (!JS_GetProperty(cx, global, "_native", &native) || !native.isObject()) return nullptr;
  JS::RootedObject o(cx, &native.toObject());
  if (!JS_GetProperty(cx, o, library, &lib) || !lib.isObject()) return nullptr;
  o = &lib.toObject();
  if (!JS_GetProperty(cx, o, cls->name, &ctor) || !ctor.isObject()) return nullptr;
  o = &ctor.toObject();
  if (!JS_GetProperty(cx, o, "prototype", &proto) || !proto.isObject()) return nullptr;
  return &proto.toObject();
}

static void defineConstants(LibraryRegistrar* lr, JS::HandleObject target, const ConstantSpec* constants) {
  JSContext* cx = lr->cx;
  const unsigned attrs = JSPROP_ENUMERATE | JSPROP_READONLY | JSPROP_PERMANENT;
  // A null table defines nothing; otherwise the list must end with a KIV_CONSTANT_END entry.
  for (const ConstantSpec* c = constants; c && c->kind != KIV_CONSTANT_END; c++) {
    if (c->kind == KIV_CONSTANT_INTEGER) {
      if (!JS_DefineProperty(cx, target, c->name, c->value, attrs)) complain(cx, lr, "constant", c->name);
    } else if (c->kind == KIV_CONSTANT_OBJECT && c->object && c->object->cls && c->object->library) {
      JS::RootedObject proto(cx, classPrototype(cx, c->object->library, c->object->cls));
      // Without a prototype no object is made, so a missing class and a failed allocation both end
      // in the report below.
      JS::RootedObject obj(cx, proto ? JS_NewObjectWithGivenProto(cx, c->object->cls, proto) : nullptr);
      if (!obj) {
        complain(cx, lr, "object constant", c->name);
        continue;
      }
      if (JSCLASS_RESERVED_SLOTS(c->object->cls) >= 1) kiv_setPrivate(obj, c->object->privateData);
      if (!JS_DefineProperty(cx, target, c->name, obj, attrs)) complain(cx, lr, "constant", c->name);
    } else {
      complain(cx, lr, "constant of unknown kind", c->name);
    }
  }
}

static int registerFunctions(Registrar* r, const JSFunctionSpec* functions) {
  LibraryRegistrar* lr = self(r);
  JS::RootedObject lib(lr->cx, lr->library);
  if (functions && !JS_DefineFunctions(lr->cx, lib, functions)) {
    complain(lr->cx, lr, "functions", functions->name.string());
    return -1;
  }
  return 0;
}

static int registerConstants(Registrar* r, const ConstantSpec* constants) {
  LibraryRegistrar* lr = self(r);
  JS::RootedObject lib(lr->cx, lr->library);
  defineConstants(lr, lib, constants);
  return 0;
}

static int registerClasses(Registrar* r, const ClassSpec* classes) {
  LibraryRegistrar* lr = self(r);
  JSContext* cx = lr->cx;
  JS::RootedObject lib(cx, lr->library);
  int status = 0;
  // The table ends at a null cls. One failure does not stop the rest: if the second of three
  // classes fails, the first and third are still defined and the status is -1.
  for (const ClassSpec* c = classes; c && c->cls; c++) {
    JS::RootedObject proto(cx, JS_InitClass(cx, lib, nullptr, c->cls, c->constructor, c->nargs, c->properties,
                                            c->methods, c->staticProperties, c->staticMethods));
    if (!proto) {
      complain(cx, lr, "class", c->cls->name);
      status = -1;
      continue;
    }
    // JS_InitClass returns the prototype, but class constants belong on the constructor. It is
    // already a property of the library here, so a constant may be an instance of its own class.
    JS::RootedObject ctor(cx, JS_GetConstructor(cx, proto));
    if (!ctor) {
      complain(cx, lr, "constructor of class", c->cls->name);
      status = -1;
      continue;
    }
    defineConstants(lr, ctor, c->constants);
  }
  return status;
}

// Fills the table slots of operations that are not supported, so that calling one reports failure
// instead of jumping through a null pointer.
static int notCalled(Registrar*, const void*) {
  return -1;
}

// Registrars live until their plug-in's initLibrary returns; workers load
// plug-ins on their own threads at the same time.
static thread_local std::vector<LibraryRegistrar*> g_registrars;

// Nothing is left to do, as each operation defines its entries at once. The registrar is not freed
// here; loadPlugin does that.
static int finishRegistration(Registrar*) {
  return 0;
}

static Registrar* getRegistrar(LibraryRecord* record, const char* name) {
  auto* kc = static_cast<KivContext*>(record->core);
  JSContext* cx = kc->cx;
  JS::RootedObject global(cx, *kc->global);
  JS::RootedValue native(cx), existing(cx);
  if (!name || !JS_GetProperty(cx, global, "_native", &native) || !native.isObject()) return nullptr;
  JS::RootedObject nativeObj(cx, &native.toObject());
  JS::RootedObject lib(cx);
  // A name already present is reused, so several registrars for one library add to the same
  // object.
  if (JS_GetProperty(cx, nativeObj, name, &existing) && existing.isObject()) {
    lib = &existing.toObject();
  } else {
    lib = JS_NewPlainObject(cx);
    if (!lib || !JS_DefineProperty(cx, nativeObj, name, lib, JSPROP_ENUMERATE)) {
      JS_ClearPendingException(cx);
      return nullptr;
    }
  }
  auto* lr = new LibraryRegistrar(cx, lib, name);
  g_registrars.push_back(lr);
  // Assigns only the base part, the operation table; cx, library and name keep what the
  // constructor gave them. The order must match Registrar's fields.
  static_cast<Registrar&>(*lr) = {registerFunctions, notCalled, registerConstants,
                                  registerClasses,   notCalled, finishRegistration};
  return lr;
}

// The default plug-in directory: kiv/ beside libkiv, in the build tree and
// in an installed tree alike.
static std::string defaultPluginDir() {
  Dl_info dl;
  if (dladdr(reinterpret_cast<void*>(&kiv_createContext), &dl) && dl.dli_fname) {
    char resolved[PATH_MAX];
    // Symbolic links are resolved first, so the directory is sought beside the real library file.
    std::string lib = realpath(dl.dli_fname, resolved) ? resolved : dl.dli_fname;
    size_t slash = lib.rfind('/');
    // For example, /opt/lib/libkiv.so gives /opt/lib/kiv, and a bare libkiv.so gives ./kiv.
    return (slash == std::string::npos ? std::string(".") : lib.substr(0, slash)) + "/kiv";
  }
  return "kiv";
}

static void loadPlugin(KivContext* kc, const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here rather than in a later call; RTLD_LOCAL keeps
  // one plug-in's symbols from resolving another's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "kiv: cannot load plug-in %s: %s\n", path.c_str(), dlerror());
    return;
  }
  auto init = reinterpret_cast<KivInitLibraryOp>(dlsym(handle, "initLibrary"));
  if (!init) {
    fprintf(stderr, "kiv: cannot load plug-in %s: no initLibrary\n", path.c_str());
    dlclose(handle);
    return;
  }
  kc->plugins.push_back(new KivPlugin{path, handle});
  init(&kc->record);
  JS_ClearPendingException(kc->cx);
  // Deleting a registrar also drops its persistent root; the library object stays reachable
  // through _native. A plug-in must not keep the pointer after initLibrary.
  for (LibraryRegistrar* lr : g_registrars) delete lr;
  g_registrars.clear();
}

const std::vector<std::string>& kiv_pluginDirs(KivContext* kc) {
  // Found once per context: every kiv: import looks here.
  if (kc->pluginDirs.empty()) {
    // Configured paths replace the default directory rather than add to it.
    kc->pluginDirs = kc->info->libPaths;
    if (kc->pluginDirs.empty()) kc->pluginDirs.push_back(defaultPluginDir());
  }
  return kc->pluginDirs;
}

void kiv_loadPlugins(KivContext* kc) {
  // The record must be filled before the first plug-in loads, since getRegistrar casts core back
  // to the context.
  kc->record.core = kc;
  kc->record.logLevel = kc->info->logLevel;
  kc->record.logDescriptor = kc->info->logFd;
  kc->record.getRegistrar = getRegistrar;
  const std::vector<std::string>& dirs = kiv_pluginDirs(kc);
  for (const std::string& dir : dirs) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
      fprintf(stderr, "kiv: cannot open plug-in directory %s: %s\n", dir.c_str(), strerror(errno));
      continue;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The prefix and suffix take 7 characters, so kiv_.so is refused and kiv_a.so accepted.
      // Testing the size first also keeps n.size() - 3 from wrapping.
      if (n.size() > 7 && n.compare(0, 4, "kiv_") == 0 && n.compare(n.size() - 3, 3, ".so") == 0)
        names.push_back(n);
    }
    closedir(d);
    // readdir promises no order; sorting fixes the load order within a directory.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) loadPlugin(kc, dir + "/" + n);
  }
}

// Plug-ins stay mapped: a later context in the same process may load them
// again, and code of theirs may still be referenced by engine state.
void kiv_unloadPlugins(KivContext* kc) {
  for (KivPlugin* p : kc->plugins) delete p;
  kc->plugins.clear();
}
