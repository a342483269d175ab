// Socket options and the natives an event loop needs on top of the socket
// classes: the OS descriptor to watch, non-blocking reads and writes that tell
// "would block" apart from a failure, completing a non-blocking connect,
// addresses, datagrams with their peer, and handing a file to the kernel.
#define KIV_SOURCE "kivsockopt"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/experimental/TypedData.h>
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

// Every method takes the descriptor of any descriptor object as `this`.
static const KivBinding& kDescriptor = kiv_Socket_binding;

// An NSPR failure: DEBUG line and report of "WHAT failed (CODE, NAME)".
KIV_JSAPI_RETURN static bool failNspr(KivCall& call, int line, const char* what) {
  PRErrorCode code = PR_GetError();
  return call.fail(line, "%s failed (%d, %s)", what, code, PR_ErrorToName(code));
}

// The options that are one boolean or one size. Linger has its own pair.
struct OptionInfo {
  PRSockOption option;
  const char* name;
  bool isSize;
};

static const OptionInfo kReuseAddress = {PR_SockOpt_Reuseaddr, "ReuseAddress", false};
static const OptionInfo kNoDelay = {PR_SockOpt_NoDelay, "NoDelay", false};
static const OptionInfo kKeepAlive = {PR_SockOpt_Keepalive, "KeepAlive", false};
static const OptionInfo kReceiveBufferSize = {PR_SockOpt_RecvBufferSize, "ReceiveBufferSize", true};
static const OptionInfo kSendBufferSize = {PR_SockOpt_SendBufferSize, "SendBufferSize", true};

static bool setOption(JSContext* cx, unsigned argc, JS::Value* vp, const OptionInfo& info) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  PRSocketOptionData data;
  data.option = info.option;
  if (info.isSize) {
    int32_t size = 0;
    // The conversion may run script that closes the socket.
    if (!call.convertExact("invalid arguments", "i", &size) || !call.open()) return false;
    KIV_LOG(KIV_TRACE, "kiv_Socket_set%s(%d)", info.name, size);
    if (size <= 0) return call.report("invalid buffer size %d", size);
    if (info.option == PR_SockOpt_RecvBufferSize)
      data.value.recv_buffer_size = static_cast<PRSize>(size);
    else
      data.value.send_buffer_size = static_cast<PRSize>(size);
  } else {
    bool on = false;
    if (!call.convertExact("invalid arguments", "b", &on) || !call.open()) return false;
    KIV_LOG(KIV_TRACE, "kiv_Socket_set%s(%s)", info.name, on ? "true" : "false");
    PRBool value = on ? PR_TRUE : PR_FALSE;
    if (info.option == PR_SockOpt_Reuseaddr)
      data.value.reuse_addr = value;
    else if (info.option == PR_SockOpt_NoDelay)
      data.value.no_delay = value;
    else
      data.value.keep_alive = value;
  }
  if (PR_SetSocketOption(fd, &data) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    return call.fail(__LINE__, "Set socket option %s failed (%d, %s)", info.name, code, PR_ErrorToName(code));
  }
  call.args.rval().setUndefined();
  return true;
}

static bool getOption(JSContext* cx, unsigned argc, JS::Value* vp, const OptionInfo& info) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_get%s()", info.name);
  PRSocketOptionData data;
  data.option = info.option;
  if (PR_GetSocketOption(fd, &data) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    return call.fail(__LINE__, "Get socket option %s failed (%d, %s)", info.name, code, PR_ErrorToName(code));
  }
  switch (info.option) {
    case PR_SockOpt_Reuseaddr:
      args.rval().setBoolean(data.value.reuse_addr);
      break;
    case PR_SockOpt_NoDelay:
      args.rval().setBoolean(data.value.no_delay);
      break;
    case PR_SockOpt_Keepalive:
      args.rval().setBoolean(data.value.keep_alive);
      break;
    case PR_SockOpt_RecvBufferSize:
      args.rval().setNumber(static_cast<double>(data.value.recv_buffer_size));
      break;
    default:
      args.rval().setNumber(static_cast<double>(data.value.send_buffer_size));
      break;
  }
  return true;
}

// setReuseAddress(on), getReuseAddress() and the like
#define KIV_OPTION_PAIR(name, info)                                               \
  static bool kiv_Socket_set##name(JSContext* cx, unsigned argc, JS::Value* vp) { \
    return setOption(cx, argc, vp, info);                                         \
  }                                                                               \
  static bool kiv_Socket_get##name(JSContext* cx, unsigned argc, JS::Value* vp) { \
    return getOption(cx, argc, vp, info);                                         \
  }
KIV_OPTION_PAIR(ReuseAddress, kReuseAddress)
KIV_OPTION_PAIR(NoDelay, kNoDelay)
KIV_OPTION_PAIR(KeepAlive, kKeepAlive)
KIV_OPTION_PAIR(ReceiveBufferSize, kReceiveBufferSize)
KIV_OPTION_PAIR(SendBufferSize, kSendBufferSize)

// setLinger(seconds): 0 or more lingers that long on close; false or a
// negative number turns lingering off
static bool kiv_Socket_setLinger(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  if (args.length() != 1) return call.report("invalid arguments");
  int32_t seconds = -1;
  if (!args[0].isBoolean() || args[0].toBoolean()) {
    if (!call.convertExact("invalid arguments", "i", &seconds)) return false;
  }
  // The conversion may have run script that closed the socket.
  if (!call.open()) return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_setLinger(%d)", seconds);
  PRSocketOptionData data;
  data.option = PR_SockOpt_Linger;
  data.value.linger.polarity = seconds >= 0 ? PR_TRUE : PR_FALSE;
  // The kernel takes whole seconds in an int; NSPR's interval holds less.
  int32_t longest = static_cast<int32_t>((PR_INTERVAL_NO_TIMEOUT - 1) / PR_TicksPerSecond());
  data.value.linger.linger =
      PR_SecondsToInterval(static_cast<PRUint32>(seconds < 0 ? 0 : (seconds < longest ? seconds : longest)));
  if (PR_SetSocketOption(fd, &data) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    return call.report("Set socket option Linger failed (%d, %s)", code, PR_ErrorToName(code));
  }
  args.rval().setUndefined();
  return true;
}

// getLinger() -> seconds, or -1 when lingering is off
static bool kiv_Socket_getLinger(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_getLinger()");
  PRSocketOptionData data;
  data.option = PR_SockOpt_Linger;
  if (PR_GetSocketOption(fd, &data) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    return call.report("Get socket option Linger failed (%d, %s)", code, PR_ErrorToName(code));
  }
  if (!data.value.linger.polarity)
    args.rval().setInt32(-1);
  else
    args.rval().setNumber(static_cast<double>(PR_IntervalToSeconds(data.value.linger.linger)));
  return true;
}

// fileno() -> the OS descriptor, for the core's event loop
static bool kiv_Socket_fileno(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  // A pollable event is a layer over a pipe: the bottom layer holds it.
  PRFileDesc* bottom = PR_GetIdentitiesLayer(fd, PR_NSPR_IO_LAYER);
  PROsfd os = PR_FileDesc2NativeHandle(bottom ? bottom : fd);
  KIV_LOG(KIV_TRACE, "kiv_Socket_fileno() = %d", static_cast<int>(os));
  if (os < 0) return call.report("no OS descriptor");
  call.args.rval().setInt32(static_cast<int32_t>(os));
  return true;
}

// The bytes of a ByteArray, a typed array or an ArrayBuffer view. A typed
// array's bytes may move or go (detached) whenever script or a collection
// runs: they are read again after every such step.
KIV_JSAPI_RETURN static bool bytesOf(KivCall& call, JS::HandleValue v, uint8_t** bytes, size_t* size) {
  if (KivByteArray* array = kiv_getByteArray(v)) {
    *bytes = array->bytes;
    *size = array->size;
    return true;
  }
  if (v.isObject()) {
    bool shared = false;
    size_t length = 0;
    uint8_t* data = nullptr;
    if (JS_GetObjectAsArrayBufferView(&v.toObject(), &length, &shared, &data)) {
      *bytes = data;
      *size = length;
      return true;
    }
  }
  return call.report("invalid null byte array");
}

// The bytes of `v` again once script may have run. A ByteArray's record
// (`array`, found before) stays put, and has no bytes left once the array
// was transferred to another thread; a typed array is looked up afresh.
KIV_JSAPI_RETURN static bool bytesAgain(KivCall& call, JS::HandleValue v, const KivByteArray* array,
                                        uint8_t** bytes, size_t* size) {
  if (!array) return bytesOf(call, v, bytes, size);
  *bytes = array->bytes;
  *size = array->size;
  return true;
}

// ECMA ToIntegerOrInfinity: NaN gives 0.
KIV_JSAPI_RETURN static bool toInteger(JSContext* cx, JS::HandleValue v, double* out) {
  double d = 0;
  if (!JS::ToNumber(cx, v, &d)) return false;
  *out = std::isnan(d) ? 0 : std::trunc(d);
  return true;
}

KIV_JSAPI_RETURN static bool outOfBounds(KivCall& call, double offset, double count, size_t size) {
  return call.report("byte array range out of bounds (offset %.0f, count %.0f, size %zu)", offset, count,
                     size);
}

// The window [offset, offset + length) of `size` bytes from arguments 1 and
// 2. The conversions may run script: callers check the object and the
// window again afterwards.
KIV_JSAPI_RETURN static bool windowOf(KivCall& call, size_t size, size_t* offset, size_t* length) {
  const JS::CallArgs& args = call.args;
  double o = 0, n = static_cast<double>(size);
  if (args.length() > 1 && !args[1].isUndefined() && !toInteger(call.cx, args[1], &o)) return false;
  if (args.length() > 2 && !args[2].isUndefined()) {
    if (!toInteger(call.cx, args[2], &n)) return false;
  } else {
    n = static_cast<double>(size) - o;
  }
  if (o < 0 || n < 0 || o + n > static_cast<double>(size)) return outOfBounds(call, o, n, size);
  *offset = static_cast<size_t>(o);
  *length = static_cast<size_t>(n);
  return true;
}

// The window again once script may have run: a ByteArray transferred to
// another thread meanwhile has no bytes left, and nothing may go to or
// come from the storage it left behind.
KIV_JSAPI_RETURN static bool stillInside(KivCall& call, const KivByteArray* array, size_t offset,
                                         size_t length) {
  if (offset <= array->size && length <= array->size - offset) return true;
  return outOfBounds(call, static_cast<double>(offset), static_cast<double>(length), array->size);
}

// On a blocking socket a call that may not wait times out at once instead.
static bool wouldBlock() {
  PRErrorCode code = PR_GetError();
  return code == PR_WOULD_BLOCK_ERROR || code == PR_IO_TIMEOUT_ERROR;
}

// The blocking natives may leave the kernel waiting for a blocking socket
// (they let it wait instead of NSPR's poll); these calls must never wait.
static void kernelNonBlocking(PRFileDesc* fd) {
  int os = static_cast<int>(PR_FileDesc2NativeHandle(fd));
  int flags = os >= 0 ? fcntl(os, F_GETFL) : -1;
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(os, F_SETFL, flags | O_NONBLOCK);
}

// The result of a transfer that may not wait: its count, -1 when it would
// have had to wait, a report of anything else (at the caller's line).
KIV_JSAPI_RETURN static bool countOrWait(KivCall& call, PRInt32 n, int line, const char* what) {
  if (n < 0 && !wouldBlock()) return failNspr(call, line, what);
  call.args.rval().setInt32(n < 0 ? -1 : n);
  return true;
}

// The descriptor and the receiving window bytes[offset, offset + length) of
// read and recvFrom, checked again after the conversions that may run
// script; false with the report. The array is an argument: alive for the
// call, and a ByteArray's bytes never move.
KIV_JSAPI_RETURN static bool receiveWindow(KivCall& call, PRFileDesc** fd, KivByteArray** array,
                                           size_t* offset, size_t* length) {
  if (!call.self(kDescriptor, fd)) return false;
  *array = kiv_getByteArray(call.args.get(0));
  if (!*array) return call.report("invalid null byte array");
  return windowOf(call, (*array)->size, offset, length) && call.open() &&
         stillInside(call, *array, *offset, *length);
}

// read(bytes, offset = 0, length = rest) -> bytes read, 0 at end of stream,
// -1 when nothing is there yet; failures throw
static bool kiv_Socket_read(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  KivByteArray* array;
  size_t offset = 0, length = 0;
  if (!receiveWindow(call, &fd, &array, &offset, &length)) return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_read(%zu, %zu)", offset, length);
  if (length > INT32_MAX) length = INT32_MAX;
  kernelNonBlocking(fd);
  PRInt32 n = PR_Recv(fd, array->bytes + offset, static_cast<PRInt32>(length), 0, PR_INTERVAL_NO_WAIT);
  if (n > 0) KIV_DUMP(KIV_FINEST, array->bytes + offset, n);
  return countOrWait(call, n, __LINE__, "recv");
}

// UTF-8 of a string: on the stack when short, else on the heap, for the
// call's lifetime. (No buffer per thread: a plug-in's thread-local storage
// leaked a buffer with every worker thread that wrote text, and the dynamic
// TLS of an unloaded plug-in crashed LeakSanitizer at exit.)
struct Utf8Text {
  char small[4096];
  std::unique_ptr<char[]> large;
};

KIV_JSAPI_RETURN static bool utf8Of(JSContext* cx, JS::HandleString s, Utf8Text* text, const uint8_t** bytes,
                                    size_t* size) {
  JSLinearString* linear = JS_EnsureLinearString(cx, s);
  if (!linear) return false;
  size_t n = JS::GetDeflatedUTF8StringLength(linear);
  char* buffer = text->small;
  if (n > sizeof text->small) {
    text->large.reset(new (std::nothrow) char[n]);
    if (!text->large) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    buffer = text->large.get();
  }
  JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(buffer, n));
  *bytes = reinterpret_cast<const uint8_t*>(buffer);
  *size = n;
  return true;
}

// write(data, offset = 0, length = rest) -> bytes the kernel took, -1 when
// it takes none now; data is a string (written as UTF-8, whole), a ByteArray
// or a typed array; failures throw
static bool kiv_Socket_write(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  const uint8_t* start = nullptr;
  size_t length = 0;
  Utf8Text text;
  if (args.get(0).isString()) {
    JS::RootedString s(cx, args[0].toString());
    if (!utf8Of(cx, s, &text, &start, &length)) return false;
  } else {
    uint8_t* bytes = nullptr;
    size_t size = 0, offset = 0;
    const KivByteArray* array = kiv_getByteArray(args.get(0));
    if (!bytesOf(call, args.get(0), &bytes, &size) || !windowOf(call, size, &offset, &length) || !call.open())
      return false;
    // The conversions may have moved a typed array's bytes, or taken a
    // byte array's to another thread.
    if (!bytesAgain(call, args.get(0), array, &bytes, &size)) return false;
    if (offset > size || length > size - offset)
      return call.report("byte array range out of bounds (offset %zu, count %zu, size %zu)", offset, length,
                         size);
    start = bytes + offset;
  }
  KIV_LOG(KIV_TRACE, "kiv_Socket_write(%zu)", length);
  if (length > INT32_MAX) length = INT32_MAX;
  if (length == 0) {
    args.rval().setInt32(0);
    return true;
  }
  KIV_DUMP(KIV_FINEST, start, static_cast<int32_t>(length));
  kernelNonBlocking(fd);
  PRInt32 n = PR_Send(fd, start, static_cast<PRInt32>(length), 0, PR_INTERVAL_NO_WAIT);
  return countOrWait(call, n, __LINE__, "send");
}

// sendFile(file, offset, length) -> bytes the kernel took from the file, -1
// when it takes none now; file is any descriptor object of a regular file
static bool kiv_Socket_sendFile(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  PRFileDesc* file = args.get(0).isObject() ? kiv_getDescriptor(&args[0].toObject()) : nullptr;
  double offset = 0, length = 0;
  if (!file || args.length() != 3 || !toInteger(cx, args[1], &offset) || !toInteger(cx, args[2], &length) ||
      offset < 0 || length < 0 || offset > 9007199254740991.0) {
    if (!JS_IsExceptionPending(cx)) return call.report("invalid arguments");
    return false;
  }
  // The conversions may have run script that closed the socket or the
  // file; the file is not pinned, so it is looked up again.
  if (!call.open()) return false;
  file = kiv_getDescriptor(&args[0].toObject());
  if (!file) return call.failClosed();
  KIV_LOG(KIV_TRACE, "kiv_Socket_sendFile(%.0f, %.0f)", offset, length);
  int out = static_cast<int>(PR_FileDesc2NativeHandle(fd));
  int in = static_cast<int>(PR_FileDesc2NativeHandle(file));
  off_t position = static_cast<off_t>(offset);
  size_t count = length > 0x7ffff000 ? 0x7ffff000 : static_cast<size_t>(length);
  if (count == 0) {
    args.rval().setInt32(0);
    return true;
  }
  kernelNonBlocking(fd);
  ssize_t n = sendfile(out, in, &position, count);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      args.rval().setInt32(-1);
      return true;
    }
    int error = errno;
    return call.fail(__LINE__, "sendfile failed (%d, %s)", error, strerror(error));
  }
  args.rval().setNumber(static_cast<double>(n));
  return true;
}

// finishConnect() -> true once a non-blocking connect is made, false while
// it is still under way; a failed connect throws
static bool kiv_Socket_finishConnect(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  KIV_LOG(KIV_TRACE, "kiv_Socket_finishConnect()");
  if (PR_ConnectContinue(fd, PR_POLL_WRITE) == PR_SUCCESS) {
    call.args.rval().setBoolean(true);
    return true;
  }
  PRErrorCode code = PR_GetError();
  if (code == PR_IN_PROGRESS_ERROR) {
    call.args.rval().setBoolean(false);
    return true;
  }
  return call.report("connect failed (%d, 0x%08x)", code, static_cast<unsigned>(code));
}

// {address, port, family} of a network address; family is 4 or 6
KIV_JSAPI_RETURN static JSObject* addressObject(KivCall& call, const PRNetAddr* address) {
  JSContext* cx = call.cx;
  char text[64];
  if (PR_NetAddrToString(address, text, sizeof text) != PR_SUCCESS) {
    PRErrorCode code = PR_GetError();
    (void)call.report("Net address to string failed (%d, 0x%08x, %s)", code, static_cast<unsigned>(code),
                      PR_ErrorToName(code));
    return nullptr;
  }
  JS::RootedObject obj(cx, JS_NewPlainObject(cx));
  if (!obj) return nullptr;
  JS::RootedString s(cx, JS_NewStringCopyZ(cx, text));
  if (!s) return nullptr;
  JS::RootedValue port(cx, JS::Int32Value(PR_ntohs(PR_NetAddrInetPort(address))));
  JS::RootedValue family(cx, JS::Int32Value(address->raw.family == PR_AF_INET6 ? 6 : 4));
  if (!JS_DefineProperty(cx, obj, "address", s, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, obj, "port", port, JSPROP_ENUMERATE) ||
      !JS_DefineProperty(cx, obj, "family", family, JSPROP_ENUMERATE))
    return nullptr;
  return obj;
}

static bool socketName(JSContext* cx, unsigned argc, JS::Value* vp, bool local) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  KIV_LOG(KIV_TRACE, local ? "kiv_Socket_localAddress()" : "kiv_Socket_remoteAddress()");
  PRNetAddr address;
  memset(&address, 0, sizeof address);
  if ((local ? PR_GetSockName(fd, &address) : PR_GetPeerName(fd, &address)) != PR_SUCCESS)
    return failNspr(call, __LINE__, local ? "Get socket name" : "Get peer name");
  JSObject* obj = addressObject(call, &address);
  if (!obj) return false;
  call.args.rval().setObject(*obj);
  return true;
}

// localAddress() -> {address, port, family}
static bool kiv_Socket_localAddress(JSContext* cx, unsigned argc, JS::Value* vp) {
  return socketName(cx, argc, vp, true);
}

// remoteAddress() -> {address, port, family} of the connected peer
static bool kiv_Socket_remoteAddress(JSContext* cx, unsigned argc, JS::Value* vp) {
  return socketName(cx, argc, vp, false);
}

// The address of host and port; a literal address is taken as it is.
KIV_JSAPI_RETURN static bool datagramAddress(JSContext* cx, const char* host, PRUint16 port,
                                             PRNetAddr* address) {
  if (PR_StringToNetAddr(host, address) == PR_SUCCESS) {
    PR_NetAddrInetPort(address) = PR_htons(port);
    return true;
  }
  char buffer[kHostBufferSize];
  PRHostEnt entry;
  if (getHostByAddrOrName(host, buffer, sizeof buffer, &entry) != PR_SUCCESS)
    return kiv_net_reportLookupFailure(cx, host);
  PR_EnumerateHostEnt(0, &entry, port, address);
  return true;
}

// sendTo(bytes, offset, length, host, port) -> bytes sent as one datagram,
// -1 when it cannot go now; failures throw
static bool kiv_DatagramSocket_sendTo(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  if (!call.self(kDescriptor, &fd)) return false;
  if (args.length() != 5) return call.report("invalid arguments");
  uint8_t* bytes = nullptr;
  size_t size = 0, offset = 0, length = 0;
  const KivByteArray* array = kiv_getByteArray(args[0]);
  if (!bytesOf(call, args[0], &bytes, &size) || !windowOf(call, size, &offset, &length)) return false;
  JS::RootedString hostString(cx, JS::ToString(cx, args[3]));
  int32_t port = 0;
  if (!hostString || !JS::ToInt32(cx, args[4], &port)) return false;
  JS::UniqueChars host = JS_EncodeStringToUTF8(cx, hostString);
  if (!host) return false;
  // The conversions may have run script that closed the socket.
  if (!call.open()) return false;
  KIV_LOG(KIV_TRACE, "kiv_DatagramSocket_sendTo(%zu, %zu, \"%s\", %d)", offset, length, host.get(), port);
  PRNetAddr address;
  if (!datagramAddress(cx, host.get(), static_cast<PRUint16>(port), &address)) return false;
  // ... or moved a typed array's bytes, or taken a byte array's away.
  if (!bytesAgain(call, args[0], array, &bytes, &size)) return false;
  if (offset > size || length > size - offset)
    return call.report("byte array range out of bounds (offset %zu, count %zu, size %zu)", offset, length,
                       size);
  if (length > INT32_MAX) length = INT32_MAX;
  kernelNonBlocking(fd);
  PRInt32 n = PR_SendTo(fd, bytes + offset, static_cast<PRInt32>(length), 0, &address, PR_INTERVAL_NO_WAIT);
  return countOrWait(call, n, __LINE__, "sendto");
}

// recvFrom(bytes, offset = 0, length = rest) -> {length, address, port,
// family} of one datagram, or null when none is there; failures throw
static bool kiv_DatagramSocket_recvFrom(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  const JS::CallArgs& args = call.args;
  PRFileDesc* fd;
  KivByteArray* array;
  size_t offset = 0, length = 0;
  if (!receiveWindow(call, &fd, &array, &offset, &length)) return false;
  KIV_LOG(KIV_TRACE, "kiv_DatagramSocket_recvFrom(%zu, %zu)", offset, length);
  if (length > INT32_MAX) length = INT32_MAX;
  PRNetAddr from;
  memset(&from, 0, sizeof from);
  kernelNonBlocking(fd);
  PRInt32 n =
      PR_RecvFrom(fd, array->bytes + offset, static_cast<PRInt32>(length), 0, &from, PR_INTERVAL_NO_WAIT);
  if (n < 0) {
    if (wouldBlock()) {
      args.rval().setNull();
      return true;
    }
    return failNspr(call, __LINE__, "recvfrom");
  }
  JS::RootedObject obj(cx, addressObject(call, &from));
  if (!obj) return false;
  JS::RootedValue count(cx, JS::Int32Value(n));
  if (!JS_DefineProperty(cx, obj, "length", count, JSPROP_ENUMERATE)) return false;
  args.rval().setObject(*obj);
  return true;
}

// shutdown(how = "write"): "read", "write" or "both" ends of a connection
static bool kiv_Socket_shutdown(JSContext* cx, unsigned argc, JS::Value* vp) {
  KivCall call(cx, argc, vp, KIV_SOURCE);
  PRFileDesc* fd;
  JS::UniqueChars how;
  if (!call.self(kDescriptor, &fd) || !call.convert("invalid arguments", "/s", &how) || !call.open())
    return false;
  const char* name = how ? how.get() : "write";
  PRShutdownHow which;
  if (strcmp(name, "read") == 0)
    which = PR_SHUTDOWN_RCV;
  else if (strcmp(name, "write") == 0)
    which = PR_SHUTDOWN_SEND;
  else if (strcmp(name, "both") == 0)
    which = PR_SHUTDOWN_BOTH;
  else
    return call.report("invalid arguments");
  KIV_LOG(KIV_TRACE, "kiv_Socket_shutdown(\"%s\")", name);
  if (PR_Shutdown(fd, which) != PR_SUCCESS) return failNspr(call, __LINE__, "Shutdown");
  call.args.rval().setUndefined();
  return true;
}

// Appended to the Socket methods, behind the existing ones.
const JSFunctionSpec kiv_sockopt_socketMethods[] = {
    KIV_FN("setReuseAddress", kiv_Socket_setReuseAddress, 1),
    KIV_FN("getReuseAddress", kiv_Socket_getReuseAddress, 0),
    KIV_FN("setNoDelay", kiv_Socket_setNoDelay, 1),
    KIV_FN("getNoDelay", kiv_Socket_getNoDelay, 0),
    KIV_FN("setKeepAlive", kiv_Socket_setKeepAlive, 1),
    KIV_FN("getKeepAlive", kiv_Socket_getKeepAlive, 0),
    KIV_FN("setReceiveBufferSize", kiv_Socket_setReceiveBufferSize, 1),
    KIV_FN("getReceiveBufferSize", kiv_Socket_getReceiveBufferSize, 0),
    KIV_FN("setSendBufferSize", kiv_Socket_setSendBufferSize, 1),
    KIV_FN("getSendBufferSize", kiv_Socket_getSendBufferSize, 0),
    KIV_FN("setLinger", kiv_Socket_setLinger, 1),
    KIV_FN("getLinger", kiv_Socket_getLinger, 0),
    KIV_FN("fileno", kiv_Socket_fileno, 0),
    KIV_FN("read", kiv_Socket_read, 1),
    KIV_FN("write", kiv_Socket_write, 1),
    KIV_FN("sendFile", kiv_Socket_sendFile, 3),
    KIV_FN("finishConnect", kiv_Socket_finishConnect, 0),
    KIV_FN("localAddress", kiv_Socket_localAddress, 0),
    KIV_FN("remoteAddress", kiv_Socket_remoteAddress, 0),
    KIV_FN("shutdown", kiv_Socket_shutdown, 0),
    JS_FS_END,
};

// Appended to the DatagramSocket methods.
const JSFunctionSpec kiv_sockopt_datagramMethods[] = {
    KIV_FN("setReuseAddress", kiv_Socket_setReuseAddress, 1),
    KIV_FN("getReuseAddress", kiv_Socket_getReuseAddress, 0),
    KIV_FN("setReceiveBufferSize", kiv_Socket_setReceiveBufferSize, 1),
    KIV_FN("getReceiveBufferSize", kiv_Socket_getReceiveBufferSize, 0),
    KIV_FN("setSendBufferSize", kiv_Socket_setSendBufferSize, 1),
    KIV_FN("getSendBufferSize", kiv_Socket_getSendBufferSize, 0),
    KIV_FN("fileno", kiv_Socket_fileno, 0),
    KIV_FN("sendTo", kiv_DatagramSocket_sendTo, 5),
    KIV_FN("recvFrom", kiv_DatagramSocket_recvFrom, 1),
    KIV_FN("localAddress", kiv_Socket_localAddress, 0),
    JS_FS_END,
};

// Appended to the PollableEvent methods.
const JSFunctionSpec kiv_sockopt_eventMethods[] = {
    KIV_FN("fileno", kiv_Socket_fileno, 0),
    JS_FS_END,
};

std::vector<JSFunctionSpec> kiv_net_joinMethods(const JSFunctionSpec* own, const JSFunctionSpec* more) {
  std::vector<JSFunctionSpec> all;
  for (const JSFunctionSpec* f = own; f->name; f++) all.push_back(*f);
  for (const JSFunctionSpec* f = more; f->name; f++) all.push_back(*f);
  all.push_back(JS_FS_END);
  return all;
}
