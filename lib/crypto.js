// kiv:crypto: the Web Crypto API's random numbers, getRandomValues and
// randomUUID, from the kernel's generator (getrandom). Also the global
// `crypto`. (No digests or ciphers: there is no subtle.)
import { DOMException } from "kiv:events";

const core = _native.core;
const HEX = [];
for (let i = 0; i < 256; i++) HEX.push((i < 16 ? "0" : "") + i.toString(16));

const INTEGER_ARRAYS = [Int8Array, Uint8Array, Uint8ClampedArray, Int16Array, Uint16Array, Int32Array, Uint32Array,
                        BigInt64Array, BigUint64Array];

/** Fills an integer typed array (at most 65,536 bytes) with random values; returns it. */
export function getRandomValues(array) {
  if (!INTEGER_ARRAYS.some((T) => array instanceof T))
    throw new DOMException("The data argument must be an integer-type TypedArray", "TypeMismatchError");
  if (array.byteLength > 65536)
    throw new DOMException("The requested length exceeds 65,536 bytes", "QuotaExceededError");
  return core.randomFill(array);
}

/** A random (version 4) UUID, such as "1b4e28ba-2fa1-41d2-883f-0016d3cca427". */
export function randomUUID() {
  const b = core.randomFill(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = (i) => HEX[b[i]];
  return h(0) + h(1) + h(2) + h(3) + "-" + h(4) + h(5) + "-" + h(6) + h(7) + "-" + h(8) + h(9) + "-" +
         h(10) + h(11) + h(12) + h(13) + h(14) + h(15);
}

export const crypto = { getRandomValues, randomUUID };
export default crypto;
