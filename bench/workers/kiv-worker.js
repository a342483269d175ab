// Answers each message: the small ones with themselves, a byte array with its first byte.
onmessage = (e) => {
  const d = e.data;
  postMessage(d instanceof _native.core.ByteArray ? d.get(0) : d);
};
