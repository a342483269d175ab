// The net library: host lookups and the plug-in's entry, which registers
// the socket, event and selector classes and the lookup functions.
#define KIV_SOURCE "kivnet"

#include <js/Array.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>
#include <prerror.h>
#include <prnetdb.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivlog.h"
#include "kivnet.h"

// Turns a host name or literal address from script into printed addresses, the official name or
// its aliases, and sets up the net plug-in. Each script function hands its own stack buffer and
// host entry to lookUp, which converts the argument and resolves it, then builds its result from
// the entry. The entry's pointers lead into that buffer, so both must stay in scope until the last
// string is copied.
static constexpr PRIntn kHostBufferSize = 1024;
// The longest IPv6 text is 45 characters, so with its terminator it needs 46 of these 50 bytes.
static constexpr PRUint32 kAddressTextSize = 50;

// The common start of the lookups: the name argument and its host entry.
KIV_JSAPI_RETURN static bool lookUp(KivCall& call, const char* entryFormat, JS::UniqueChars* name,
                                    char* buffer, PRHostEnt* entry) {
  if (!call.convert("invalid arguments", "s", name)) return false;
  KIV_LOG(KIV_TRACE, entryFormat, name->get());
  // buffer is a bare pointer here, so sizeof cannot give its size: callers must supply at least
  // kHostBufferSize bytes. A failure is reported at once, because the report reads NSPR's current
  // error code.
  if (getHostByAddrOrName(name->get(), buffer, kHostBufferSize, entry) != PR_SUCCESS)
    return kiv_net_reportLookupFailure(call.cx, name->get());
  return true;
}

// The string is rooted because defining the element may allocate and so collect. False means that
// either step failed, and callers return without a result.
static bool appendString(JSContext* cx, JS::HandleObject array, uint32_t index, const char* text) {
  JS::RootedString s(cx, JS_NewStringCopyZ(cx, text));
  return s && JS_DefineElement(cx, array, index, s, JSPROP_ENUMERATE);
}

// getAllByName(name) -> every address of the host, printed
static bool kiv_net_getAllByName(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::UniqueChars name;
  char buffer[kHostBufferSize];
  PRHostEnt entry;
  if (!lookUp(call, "kiv_net_getAllByName(\"%s\")", &name, buffer, &entry)) return false;
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  if (!array) return false;
  PRNetAddr address;
  char text[kAddressTextSize];
  uint32_t count = 0;
  // The call returns the index to pass in next, and 0 past the last address: for two addresses i
  // is 1, 2, then 0, which fills elements 0 and 1. The port is 0 because the printed text leaves
  // it out.
  for (PRIntn i = PR_EnumerateHostEnt(0, &entry, 0, &address); i != 0;
       i = PR_EnumerateHostEnt(i, &entry, 0, &address)) {
    if (PR_NetAddrToString(&address, text, sizeof text) != PR_SUCCESS) {
      PRErrorCode code = PR_GetError();
      return call.report("Net address to string failed (%d, 0x%08x, %s)", code, static_cast<unsigned>(code),
                         PR_ErrorToName(code));
    }
    KIV_LOG(KIV_TRACE, " host entry[%u]: \"%s\"", count, text);
    if (!appendString(cx, array, count++, text)) return false;
  }
  args.rval().setObject(*array);
  return true;
}

// getHostName(name) -> the official name of the host
static bool kiv_net_getHostName(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::UniqueChars name;
  char buffer[kHostBufferSize];
  PRHostEnt entry;
  if (!lookUp(call, "kiv_net_getHostName(\"%s\")", &name, buffer, &entry)) return false;
  KIV_LOG(KIV_TRACE, "hostname: \"%s\"", entry.h_name);
  JSString* s = JS_NewStringCopyZ(cx, entry.h_name);
  if (!s) return false;
  args.rval().setString(s);
  return true;
}

// getHostNameAndAliases(name) -> [official name, alias...]
static bool kiv_net_getHostNameAndAliases(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  JS::UniqueChars name;
  char buffer[kHostBufferSize];
  PRHostEnt entry;
  if (!lookUp(call, "kiv_net_getHostNameAndAliases(\"%s\")", &name, buffer, &entry)) return false;
  JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
  if (!array) return false;
  KIV_LOG(KIV_TRACE, "hostname: \"%s\"", entry.h_name);
  if (!appendString(cx, array, 0, entry.h_name)) return false;
  uint32_t index = 1;
  // Element 0 is the official name, so two aliases land at 1 and 2. A null pointer ends the list,
  // and a null list counts as no aliases.
  for (char** alias = entry.h_aliases; alias && *alias; alias++, index++) {
    KIV_LOG(KIV_TRACE, "alias[%u]: \"%s\"", index, *alias);
    if (!appendString(cx, array, index, *alias)) return false;
  }
  args.rval().setObject(*array);
  return true;
}

KIV_EXPORT int initLibrary(LibraryRecord* library) {
  // Logging is configured first so that the traces below, and those of the init functions, use
  // these settings.
  kiv_logSetModuleName("net");
  kiv_logSetLevel(library->logLevel);
  kiv_logSetDescriptor(library->logDescriptor);
  KIV_LOG(KIV_TRACE, "initLibrary()");
  Registrar* registrar = library->getRegistrar(library, "net");
  kiv_csocket_init(registrar);
  kiv_cpolevt_init(registrar);
  kiv_cselctr_init(registrar);
  const JSFunctionSpec functions[] = {
      KIV_FN("getAllByName", kiv_net_getAllByName, 1),
      KIV_FN("getHostName", kiv_net_getHostName, 1),
      KIV_FN("getHostNameAndAliases", kiv_net_getHostNameAndAliases, 1),
      JS_FS_END,
  };
  registrar->registerFunctions(registrar, functions);
  registrar->finishRegistration(registrar);
  return 0;
}
