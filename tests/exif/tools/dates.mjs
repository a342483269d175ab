// With "make DIR", writes photos with the date values a camera may give into
// DIR (from the first photo path after it). Else prints, for each JPEG path
// after the two harness arguments, one line of JSON: the date tags read as
// text and as read() gives them by default (a Date as its instant and its
// local fields), and the file name made from DateTimeOriginal.
import { read, edit, formatDate } from "kiv:exif";
import { readFile, writeFile } from "kiv:fs";

const args = _native.core.arguments.slice(2);
const TAGS = ["DateTime", "DateTimeOriginal", "DateTimeDigitized"];
if (args[0] === "make") {
  const base = readFile(args[2]);
  const made = {
    "gap-new-york": { DateTimeOriginal: "2008:03:09 02:30:00" },
    "gap-berlin": { DateTimeOriginal: "2008:03:30 02:30:00", DateTime: "2008:03:30 02:59:59" },
    "fold-new-york": { DateTimeOriginal: "2008:11:02 01:30:00" },
    "impossible": { DateTimeOriginal: "2008:05:30 25:61:00", DateTime: "2008:02:30 12:00:00",
                    DateTimeDigitized: "2008:05:30 23:59:60" },
    "offset-tokyo": { DateTimeOriginal: "2008:05:30 15:56:01", OffsetTimeOriginal: "+09:00", SubSecTimeOriginal: "25" },
    "offset-newfoundland": { DateTimeOriginal: "2008:12:31 22:30:00", OffsetTimeOriginal: "-03:30" },
    "blank": { DateTimeOriginal: { ifd: "EXIF", tag: 0x9003, format: 2, value: "    :  :     :  :  " } },
  };
  for (const [name, changes] of Object.entries(made)) writeFile(args[1] + "/" + name + ".jpg", edit(base, changes));
} else {
  for (const path of args) {
    const text = read(path, { dates: "text" }), typed = read(path);
    const out = { file: path, stamp: formatDate(text?.DateTimeOriginal, "YYYY-MM-DD_HHmmss"), tags: {} };
    for (const k of TAGS) {
      if (!text || !(k in text)) continue;
      const v = typed[k];
      out.tags[k] = { text: text[k], value: v instanceof Date ?
        { ms: v.getTime(), local: [v.getFullYear(), v.getMonth() + 1, v.getDate(), v.getHours(), v.getMinutes(),
                                   v.getSeconds(), v.getMilliseconds()] } : v };
    }
    print(JSON.stringify(out));
  }
}
