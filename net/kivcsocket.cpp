// Socket (TCP) and DatagramSocket (UDP): one NSPR descriptor per object.
// The methods take the descriptor of any descriptor object, which is how
// the Socket methods also serve a DatagramSocket through `call`.
#define KIV_SOURCE "kivcsocket"

#include <cstring>
#include <vector>

#include <fcntl.h>

#include <js/Conversions.h>
#include <js/Object.h>
#include <jsapi.h>
#include <prerror.h>
#include <prio.h>
#include <prnetdb.h>
#include <private/pprio.h>

#include "kivapi.h"
#include "kivbind.h"
#include "kivcommon.h"
#include "kivlog.h"
#include "kivnet.h"

static constexpr PRIntn kHostBufferSize = 1024;

static void kiv_Socket_finalize(JS::GCContext*, JSObject* obj);

static const JSClassOps kiv_Socket_ops = {.finalize = kiv_Socket_finalize};
const JSClass kiv_Socket_class = {
    .name = "Socket", .flags = KIV_CLASS_FLAGS | KIV_CLASS_DESCRIPTOR, .cOps = &kiv_Socket_ops};
static const JSClass kiv_DatagramSocket_class = {
    .name = "DatagramSocket", .flags = KIV_CLASS_FLAGS | KIV_CLASS_DESCRIPTOR, .cOps = &kiv_Socket_ops};

PRStatus getHostByAddrOrName(const char* text, char* buffer, PRIntn bufferSize, PRHostEnt* hostEntry) {
  KIV_LOG(KIV_TRACE, "getHostByAddrOrName(\"%s\")", text);
  PRNetAddr scratch;
  if (PR_StringToNetAddr(text, &scratch) == PR_SUCCESS)
    return PR_GetHostByAddr(&scratch, buffer, bufferSize, hostEntry);
  return PR_GetHostByName(text, buffer, bufferSize, hostEntry);
}

static int resolve(const char* host, PRUint16 port, PRNetAddr* address) {
  KIV_LOG(KIV_TRACE, "resolve(\"%s\")", host);
  char buffer[kHostBufferSize];
  PRHostEnt entry;
  if (getHostByAddrOrName(host, buffer, sizeof buffer, &entry) != PR_SUCCESS) return -1;
  PR_EnumerateHostEnt(0, &entry, port, address);
  return 0;
}

bool kiv_net_reportLookupFailure(JSContext* cx, const char* host) {
  PRErrorCode code = PR_GetError();
  if (code == PR_DIRECTORY_LOOKUP_ERROR)
    kiv_reportError(cx, "Unknown host \"%s\"", host);
  else
    kiv_reportError(cx, "Get host by address/name failed (%d, %s)", code, PR_ErrorToName(code));
  return false;
}

// The address to connect or bind to. A literal address is used as it is: a
// reverse lookup could fail or stall for an address without a name.
static bool socketAddress(JSContext* cx, const char* host, PRUint16 port, PRNetAddr* address) {
  if (PR_StringToNetAddr(host, address) == PR_SUCCESS) {
    PR_NetAddrInetPort(address) = PR_htons(port);
    return true;
  }
  if (resolve(host, port, address) == 0) return true;
  return kiv_net_reportLookupFailure(cx, host);
}

static PRIntervalTime secondsInterval(int32_t timeout) {
  if (timeout <= 0) return PR_INTERVAL_NO_TIMEOUT;
  // Past what an interval holds (about 49 days of NSPR's ticks) the product
  // wraps to a short wait or to none at all: wait the longest there is.
  PRUint32 longest = (PR_INTERVAL_NO_TIMEOUT - 1) / PR_TicksPerSecond();
  PRUint32 seconds = static_cast<PRUint32>(timeout);
  return PR_SecondsToInterval(seconds < longest ? seconds : longest);
}

// NSPR keeps every socket non-blocking in the kernel and waits in poll(), so
// a blocking receive that outruns its sender costs recv, poll and recv again.
// A call that may wait without limit on a blocking socket lets the kernel
// wait instead; any other call puts the kernel's non-blocking mode back
// first, which NSPR's timeouts and non-blocking sockets rely on.
static void matchKernelWait(PRFileDesc* fd, PRIntervalTime interval) {
  PRDescType type = PR_GetDescType(fd);
  if (type != PR_DESC_SOCKET_TCP && type != PR_DESC_SOCKET_UDP) return;
  PRSocketOptionData option;
  option.option = PR_SockOpt_Nonblocking;
  if (PR_GetSocketOption(fd, &option) != PR_SUCCESS) return;
  bool kernelWaits = !option.value.non_blocking && interval == PR_INTERVAL_NO_TIMEOUT;
  int os = static_cast<int>(PR_FileDesc2NativeHandle(fd));
  int flags = os >= 0 ? fcntl(os, F_GETFL) : -1;
  if (flags < 0) return;
  int wanted = kernelWaits ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags) fcntl(os, F_SETFL, wanted);
}

static void releaseSocket(void* fd) {
  PR_Close(static_cast<PRFileDesc*>(fd));
}

// The methods take the descriptor of any descriptor object.
const KivBinding kiv_Socket_binding = {&kiv_Socket_class, true, releaseSocket};

static bool construct(JSContext* cx, unsigned argc, JS::Value* vp, const JSClass* cls, bool tcp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  if (!call.args.isConstructing()) return call.report("%s must be called with new", cls->name);
  JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, cls, call.args));
  if (!obj) return false;
  // An optional 6 asks for an IPv6 socket; the default is IPv4.
  int32_t family = 4;
  if (!call.convert("invalid address family (use 4 or 6)", "/i", &family)) return false;
  if (family != 4 && family != 6) return call.report("invalid address family (use 4 or 6)");
  PRIntn af = family == 6 ? PR_AF_INET6 : PR_AF_INET;
  PRFileDesc* fd = tcp ? PR_OpenTCPSocket(af) : PR_OpenUDPSocket(af);
  if (!fd) {
    // An object without a descriptor would only fail later, method by method.
    PRErrorCode code = PR_GetError();
    KIV_LOG(KIV_ERROR, "cannot create socket (%d, %s)", code, PR_ErrorToName(code));
    return call.report("cannot create socket (%d, %s)", code, PR_ErrorToName(code));
  }
  kiv_setPrivate(obj, fd);
  call.args.rval().setObject(*obj);
  return true;
}

// new Socket(family = 4)
static bool kiv_Socket_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KIV_LOG(KIV_TRACE, "kiv_Socket_constructor()");
  return construct(cx, argc, vp, &kiv_Socket_class, true);
}

// new DatagramSocket(family = 4)
static bool kiv_DatagramSocket_constructor(JSContext* cx, unsigned argc, JS::Value* vp) {
  KIV_LOG(KIV_TRACE, "kiv_DatagramSocket_constructor()");
  return construct(cx, argc, vp, &kiv_DatagramSocket_class, false);
}

static void kiv_Socket_finalize(JS::GCContext*, JSObject* obj) {
  KIV_LOG(KIV_TRACE, "kiv_Socket_finalize()");
  auto* fd = static_cast<PRFileDesc*>(kiv_getPrivate(obj, JS::GetClass(obj)));
  if (fd) PR_Close(fd);
}

// close()
static bool kiv_Socket_close(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  KIV_LOG(KIV_TRACE, "kiv_Socket_close()");
  return call.close(kiv_Socket_binding);
}

// connect(host, port, timeout?)
static bool kiv_Socket_connect(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  JS::UniqueChars host;
  int32_t port = 0, timeout = 0;
  if (!call.self(kiv_Socket_binding, &fd) ||
      !call.convert("invalid arguments", "si/i", &host, &port, &timeout) || !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_connect(" KIV_PTR ", \"%s\", %d, %d)", KIV_PTR_ARG(fd), host.get(), port,
          timeout);
  PRIntervalTime interval = secondsInterval(timeout);
  PRNetAddr address;
  if (!socketAddress(cx, host.get(), static_cast<PRUint16>(port), &address)) return false;
  // Connecting stays NSPR's own poll-driven wait, so that its failures are
  // the same with a timeout and without.
  matchKernelWait(fd, PR_INTERVAL_NO_WAIT);
  if (PR_Connect(fd, &address, interval) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    if (code != PR_IN_PROGRESS_ERROR)
      return call.report("connect failed (%d, 0x%08x)", code, static_cast<unsigned>(code));
  }
  call.args.rval().setUndefined();
  return true;
}

// send(byteArray, offset, length, timeout?) and recv(...): the NSPR result,
// -1 for a timeout, a would-block and every other failure.
static bool transfer(JSContext* cx, unsigned argc, JS::Value* vp, bool sending) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kiv_Socket_binding, &fd) || !call.countRange(3, 4)) return false;
  // The array is an argument: it stays alive, and its bytes in place, for the call.
  JS::RootedObject arrayObject(cx);
  if (!args[0].isNullOrUndefined()) {
    arrayObject = JS::ToObject(cx, args[0]);
    if (!arrayObject) return call.failClosed();
  }
  // Anything but a byte array is refused like a missing one.
  KivByteArray* array = kiv_getByteArrayObject(arrayObject);
  if (!array) return call.report("invalid null byte array");
  uint32_t offset = 0, length = 0;
  int32_t timeout = 0;
  if (!JS::ToUint32(cx, args[1], &offset) || !JS::ToUint32(cx, args[2], &length)) return false;
  if (args.length() == 4 && !JS::ToInt32(cx, args[3], &timeout)) return false;
  // The conversions may have run script that closed the socket.
  if (!call.open()) return false;
  PRIntervalTime interval = secondsInterval(timeout);
  KIV_LOG(KIV_TRACE, sending ? "kiv_Socket_send(%d, %d, %d)" : "kiv_Socket_recv(%d, %d, %d)",
          static_cast<int>(offset), static_cast<int>(length), timeout);
  if (!kiv_checkByteRange(cx, array, offset, length)) return false;
  uint8_t* bytes = array->bytes + offset;
  matchKernelWait(fd, interval);
  PRInt32 n;
  if (sending) {
    KIV_DUMP(KIV_FINEST, bytes, static_cast<int32_t>(length));
    n = PR_Send(fd, bytes, static_cast<PRInt32>(length), 0, interval);
  } else {
    n = PR_Recv(fd, bytes, static_cast<PRInt32>(length), 0, interval);
    if (n > 0) KIV_DUMP(KIV_FINEST, bytes, n);
  }
  args.rval().setInt32(n);
  return true;
}

static bool kiv_Socket_send(JSContext* cx, unsigned argc, JS::Value* vp) {
  return transfer(cx, argc, vp, true);
}

static bool kiv_Socket_recv(JSContext* cx, unsigned argc, JS::Value* vp) {
  return transfer(cx, argc, vp, false);
}

// sendByte(value, timeout?) -> true when the low 8 bits of value were sent
static bool kiv_Socket_sendByte(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kiv_Socket_binding, &fd) || !call.countRange(1, 2)) return false;
  uint32_t value = 0;
  int32_t timeout = 0;
  if (!JS::ToUint32(cx, args[0], &value)) return false;
  if (args.length() == 2 && !JS::ToInt32(cx, args[1], &timeout)) return false;
  if (!call.open()) return false;
  PRIntervalTime interval = secondsInterval(timeout);
  KIV_LOG(KIV_TRACE, "kiv_Socket_sendByte(%d (0x%02x), %d)", static_cast<int>(value), value, timeout);
  PRUint8 byte = static_cast<PRUint8>(value & 0xFF);
  matchKernelWait(fd, interval);
  args.rval().setBoolean(PR_Send(fd, &byte, 1, 0, interval) == 1);
  return true;
}

// recvByte(timeout?) -> 0..255, or -1 at end of stream, timeout or error
static bool kiv_Socket_recvByte(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kiv_Socket_binding, &fd) || !call.countRange(0, 1)) return false;
  int32_t timeout = 0;
  if (args.length() == 1 && !JS::ToInt32(cx, args[0], &timeout)) return false;
  if (!call.open()) return false;
  PRIntervalTime interval = secondsInterval(timeout);
  KIV_LOG(KIV_TRACE, "kiv_Socket_recvByte(%d)", timeout);
  PRUint8 byte = 0;
  matchKernelWait(fd, interval);
  args.rval().setInt32(PR_Recv(fd, &byte, 1, 0, interval) == 1 ? byte : -1);
  return true;
}

// configureBlocking(blocking)
static bool kiv_Socket_configureBlocking(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  bool blocking = true;
  if (!call.self(kiv_Socket_binding, &fd) || !call.convert("invalid arguments", "b", &blocking)) return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_configureBlocking(%sblocking)", blocking ? "" : "non ");
  PRSocketOptionData option;
  option.option = PR_SockOpt_Nonblocking;
  option.value.non_blocking = blocking ? PR_FALSE : PR_TRUE;
  PR_SetSocketOption(fd, &option);
  if (!blocking) matchKernelWait(fd, PR_INTERVAL_NO_WAIT);
  call.args.rval().setUndefined();
  return true;
}

// bind(port, host?): any local IPv4 address without a host
static bool kiv_Socket_bind(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  int32_t port = 0;
  JS::UniqueChars host;
  if (!call.self(kiv_Socket_binding, &fd) || !call.convert("invalid arguments", "i/s", &port, &host) ||
      !call.open())
    return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_bind(%d, \"%s\")", port, host ? host.get() : "null");
  PRNetAddr address;
  if (!host) {
    memset(&address, 0, sizeof address);
    address.inet.family = PR_AF_INET;
    address.inet.port = PR_htons(static_cast<PRUint16>(port));
    address.inet.ip = PR_htonl(0);
  } else if (!socketAddress(cx, host.get(), static_cast<PRUint16>(port), &address)) {
    return false;
  }
  if (PR_Bind(fd, &address) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    return call.report("Bind failed (%d, %s)", code, PR_ErrorToName(code));
  }
  call.args.rval().setUndefined();
  return true;
}

// listen(backlog?) with a backlog of 32 by default
static bool kiv_Socket_listen(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  int32_t backlog = 32;
  if (!call.convert("invalid arguments", "/i", &backlog)) return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_listen(%d)", backlog);
  PRFileDesc* fd;
  if (!call.self(kiv_Socket_binding, &fd)) return false;
  if (PR_Listen(fd, backlog) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    return call.report("Listen failed (%d, %s)", code, PR_ErrorToName(code));
  }
  call.args.rval().setUndefined();
  return true;
}

// accept(timeout?) -> a new Socket for the accepted connection
static bool kiv_Socket_accept(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  int32_t timeout = 0;
  if (!call.convert("invalid arguments", "/i", &timeout)) return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_accept(%d)", timeout);
  PRFileDesc* fd;
  if (!call.self(kiv_Socket_binding, &fd)) return false;
  PRNetAddr peer;
  PRIntervalTime interval = secondsInterval(timeout);
  matchKernelWait(fd, interval);
  PRFileDesc* accepted = PR_Accept(fd, &peer, interval);
  if (!accepted) {
    PRErrorCode code = PR_GetError();
    return call.report("Accept failed (%d, %s)", code, PR_ErrorToName(code));
  }
  JSObject* obj = kiv_newObjectFromClass(cx, "net", &kiv_Socket_class, accepted);
  if (!obj) {
    PR_Close(accepted);
    return call.report("cannot create new socket object");
  }
  call.args.rval().setObject(*obj);
  return true;
}

int kiv_csocket_init(Registrar* registrar) {
  KIV_LOG(KIV_TRACE, "kiv_csocket_init()");
  const JSFunctionSpec ownSocketMethods[] = {
      KIV_FN("close", kiv_Socket_close, 0),
      KIV_FN("connect", kiv_Socket_connect, 1),
      KIV_FN("send", kiv_Socket_send, 3),
      KIV_FN("recv", kiv_Socket_recv, 3),
      KIV_FN("sendByte", kiv_Socket_sendByte, 1),
      KIV_FN("recvByte", kiv_Socket_recvByte, 0),
      KIV_FN("configureBlocking", kiv_Socket_configureBlocking, 1),
      KIV_FN("bind", kiv_Socket_bind, 1),
      KIV_FN("listen", kiv_Socket_listen, 1),
      KIV_FN("accept", kiv_Socket_accept, 1),
      JS_FS_END,
  };
  const JSFunctionSpec ownDatagramMethods[] = {
      KIV_FN("close", kiv_Socket_close, 0),
      JS_FS_END,
  };
  std::vector<JSFunctionSpec> socketMethods =
      kiv_net_joinMethods(ownSocketMethods, kiv_sockopt_socketMethods);
  std::vector<JSFunctionSpec> datagramMethods =
      kiv_net_joinMethods(ownDatagramMethods, kiv_sockopt_datagramMethods);
  const ClassSpec classes[] = {
      KIV_CLASS(&kiv_Socket_class, kiv_Socket_constructor, 0, socketMethods.data(), nullptr, 1),
      KIV_CLASS(&kiv_DatagramSocket_class, kiv_DatagramSocket_constructor, 0, datagramMethods.data(), nullptr, 1),
      KIV_CLASS_TABLE_END,
  };
  registrar->registerClasses(registrar, classes);
  return 0;
}
