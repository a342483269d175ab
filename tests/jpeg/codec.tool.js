// Command-line front end of the codecs for the Python test drivers.
//
//   kiv codec.tool.js decode IN WINDOW MODE OUT [IN WINDOW MODE OUT ...]
//     MODE: rgb, gray, or scale:N/D (RGB at that scale). Writes the raw rows
//     to OUT and prints "OUT WIDTH HEIGHT COMPONENTS"; a caught error prints
//     "OUT error MESSAGE".
//   kiv codec.tool.js encode IN WIDTH HEIGHT COMPONENTS COLORSPACE QUALITY WINDOW OUT
//     IN holds the raw rows; writes the stream to OUT.
import { readFile, writeFile } from "kiv:fs";
_native.core.load("codec.lib.js");

const args = _native.core.arguments;

function decodeJob(input, window, mode, output) {
  const opts = { window };
  if (mode === "gray") opts.colorSpace = jpeg.COLOR_SPACE_GRAYSCALE;
  else if (mode.startsWith("scale:")) opts.scale = mode.slice(6).split("/").map(Number);
  else if (mode !== "rgb") throw new Error("unknown mode " + mode);
  try {
    const image = decodeImage(readFile(input), opts);
    writeFile(output, image.pixels);
    print(output, image.width, image.height, image.components);
  } catch (e) {
    print(output, "error", e.message);
  }
}

if (args[0] === "decode") {
  for (let i = 1; i + 3 < args.length; i += 4) decodeJob(args[i], Number(args[i + 1]), args[i + 2], args[i + 3]);
} else if (args[0] === "encode") {
  const [input, width, height, components, colorSpace, quality, window, output] = args.slice(1);
  const pixmap = {
    width: Number(width),
    height: Number(height),
    bpp: Number(components),
    components: Number(components),
    colorSpace: Number(colorSpace),
  };
  const stream = encodeImage(readFile(input), pixmap, Number(quality), Number(window));
  writeFile(output, stream);
  print(output, stream.length);
} else {
  print("usage: codec.tool.js decode|encode ...");
}
