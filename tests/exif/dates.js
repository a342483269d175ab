// kiv:exif date tags: a Date only for a time the camera's clock could show
// (and, in local time, one this zone has), never another time; the camera's
// text with { dates: "text" } and formatDate(), the same in every zone.
// CMakeLists.txt runs this under several TZ settings.
import { samplesDir, readFile } from "./common.mjs";
import { read, edit, formatDate } from "kiv:exif";
_native.core.load("../js/harness.js");

const zone = _native.core.environ().TZ || "";
const base = readFile(samplesDir() + "/Canon_40D.jpg");
const ascii = (tag, value, ifd = "EXIF") => ({ ifd, tag, format: 2, value });

// Local wall times that do not exist in a zone (clocks turned forward).
const GAPS = {
  "America/New_York": ["2008:03:09 02:30:00", "2008:03:09 02:00:00"],
  "Europe/Berlin": ["2008:03:30 02:30:00"],
  "Australia/Lord_Howe": ["2008:10:05 02:15:00"],
};
const known = zone in GAPS || zone === "UTC" || zone === "Asia/Tokyo";

const STAMP = "YYYY-MM-DD_HHmmss";
// [what, DateTimeOriginal text (or a raw entry's value), more changes, expected]
// expected: { local: [y, mo, d, h, mi, s, ms] } a Date with those local fields
// (the text where this zone skips that time), { utc: ISO } a Date at that
// instant, or { text: true } the text kept.
const rows = [
  ["normal", "2008:05:30 15:56:01", {}, { local: [2008, 5, 30, 15, 56, 1, 0] }],
  ["leap day", "2008:02:29 12:00:00", {}, { local: [2008, 2, 29, 12, 0, 0, 0] }],
  ["midnight", "2008:12:31 00:00:00", {}, { local: [2008, 12, 31, 0, 0, 0, 0] }],
  ["New York's spring gap", "2008:03:09 02:30:00", {}, { local: [2008, 3, 9, 2, 30, 0, 0] }],
  ["the gap's first minute", "2008:03:09 02:00:00", {}, { local: [2008, 3, 9, 2, 0, 0, 0] }],
  ["Berlin's spring gap", "2008:03:30 02:30:00", {}, { local: [2008, 3, 30, 2, 30, 0, 0] }],
  ["Lord Howe's half-hour gap", "2008:10:05 02:15:00", {}, { local: [2008, 10, 5, 2, 15, 0, 0] }],
  ["New York's autumn hour, twice", "2008:11:02 01:30:00", {}, { local: [2008, 11, 2, 1, 30, 0, 0] }],
  ["month 13", "2008:13:01 12:00:00", {}, { text: true }],
  ["month 0", "2008:00:10 12:00:00", {}, { text: true }],
  ["February 30", "2008:02:30 12:00:00", {}, { text: true }],
  ["February 29 of a common year", "2009:02:29 12:00:00", {}, { text: true }],
  ["day 0", "2008:05:00 12:00:00", {}, { text: true }],
  ["hour 24", "2008:05:30 24:00:00", {}, { text: true }],
  ["hour 25, minute 61", "2008:05:30 25:61:00", {}, { text: true }],
  ["minute 60", "2008:05:30 12:60:00", {}, { text: true }],
  ["second 61", "2008:05:30 12:00:61", {}, { text: true }],
  ["a leap second", "2008:12:31 23:59:60", {}, { text: true }],
  ["a leap second mid-year", "2008:05:30 23:59:60", {}, { text: true }],
  ["all zeros", "0000:00:00 00:00:00", {}, { text: true }],
  ["hour 25 with an offset", "2008:05:30 25:61:00", { OffsetTimeOriginal: "+09:00" }, { text: true }],
  ["offset +09:00", "2008:05:30 15:56:01", { OffsetTimeOriginal: "+09:00" }, { utc: "2008-05-30T06:56:01.000Z" }],
  ["offset -03:30", "2008:05:30 15:56:01", { OffsetTimeOriginal: "-03:30" }, { utc: "2008-05-30T19:26:01.000Z" }],
  ["offset +00:00 in New York's gap", "2008:03:09 02:30:00", { OffsetTimeOriginal: "+00:00" },
   { utc: "2008-03-09T02:30:00.000Z" }],
  ["offset +14:00 across the year", "2009:01:01 00:30:00", { OffsetTimeOriginal: "+14:00" },
   { utc: "2008-12-31T10:30:00.000Z" }],
  ["impossible offset +25:00 is ignored", "2008:05:30 15:56:01", { OffsetTimeOriginal: "+25:00" },
   { local: [2008, 5, 30, 15, 56, 1, 0] }],
  ["blank offset is ignored", "2008:05:30 15:56:01", { OffsetTimeOriginal: ascii(0x9011, "   :  ") },
   { local: [2008, 5, 30, 15, 56, 1, 0] }],
  ["sub-seconds", "2008:05:30 15:56:01", { SubSecTimeOriginal: "123" }, { local: [2008, 5, 30, 15, 56, 1, 123] }],
  ["one digit of sub-seconds", "2008:05:30 15:56:01", { SubSecTimeOriginal: "5" },
   { local: [2008, 5, 30, 15, 56, 1, 500] }],
  ["sub-seconds that would round into the next day", "2008:05:30 23:59:59", { SubSecTimeOriginal: "9996" },
   { local: [2008, 5, 30, 23, 59, 59, 999] }],
  ["sub-seconds and an offset", "2008:05:30 15:56:01", { SubSecTimeOriginal: "25", OffsetTimeOriginal: "+02:00" },
   { utc: "2008-05-30T13:56:01.250Z" }],
  ["sub-seconds that are not digits", "2008:05:30 15:56:01", { SubSecTimeOriginal: "ab" },
   { local: [2008, 5, 30, 15, 56, 1, 0] }],
  ["blank", ascii(0x9003, "    :  :     :  :  "), {}, { text: true, as: "    :  :     :  :" }],
  ["empty", ascii(0x9003, ""), {}, { text: true, as: "" }],
  ["words", ascii(0x9003, "unknown"), {}, { text: true, as: "unknown" }],
];

const localFields = (d) => [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds(),
                            d.getMilliseconds()];

cases("DateTimeOriginal under TZ=" + (zone || "(unset)"), rows, ([what, value, more, want]) => {
  const photo = edit(base, { DateTimeOriginal: value, ...more });
  const text = typeof value === "string" ? value : want.as;
  const got = read(photo).DateTimeOriginal;
  if (want.text) {
    assert.eq(got, text, what + ": the text kept");
  } else if (want.utc) {
    assert.ok(got instanceof Date, what + ": a Date, not " + JSON.stringify(got));
    assert.eq(got.toISOString(), want.utc, what);
  } else if ((GAPS[zone] || []).includes(text)) {
    assert.eq(got, text, what + ": a time " + zone + " skips stays the text");
  } else if (got instanceof Date || known) {
    // outside the zones known here a gap may give the text; never another time
    assert.ok(got instanceof Date, what + ": a Date, not " + JSON.stringify(got));
    assert.deepEq(localFields(got), want.local, what + ": the camera's wall time");
  } else {
    assert.eq(got, text, what);
  }
  // the text form and its layout do not depend on the zone or the other tags
  assert.eq(read(photo, { dates: "text" }).DateTimeOriginal, text, what + ": as text");
  const stamp = want.text ? null : text.slice(0, 10).replace(/:/g, "-") + "_" + text.slice(11).replace(/:/g, "");
  assert.eq(formatDate(text, STAMP), stamp, what + ": formatDate");
});

test("the three date tags are read alike; text mode leaves every other tag as it was", () => {
  const photo = edit(base, { DateTime: "2008:05:30 25:61:00", DateTimeOriginal: "2008:05:30 15:56:01",
                             DateTimeDigitized: "2008:05:30 15:56:02", OffsetTimeDigitized: "+09:00",
                             SubSecTimeDigitized: "5" });
  const t = read(photo), x = read(photo, { dates: "text" });
  assert.eq(t.DateTime, "2008:05:30 25:61:00");
  assert.deepEq(localFields(t.DateTimeOriginal), [2008, 5, 30, 15, 56, 1, 0]);
  assert.eq(t.DateTimeDigitized.toISOString(), "2008-05-30T06:56:02.500Z");
  assert.deepEq([x.DateTime, x.DateTimeOriginal, x.DateTimeDigitized, x.OffsetTimeDigitized],
                ["2008:05:30 25:61:00", "2008:05:30 15:56:01", "2008:05:30 15:56:02", "+09:00"]);
  for (const k of Object.keys(t)) {
    if (k.startsWith("DateTime")) continue;
    assert.deepEq(x[k], t[k], k);
  }
  assert.deepEq(read(photo, {}).DateTimeOriginal, t.DateTimeOriginal, "no dates option: Dates");
  assert.deepEq(read(photo, { dates: "date" }).DateTimeOriginal, t.DateTimeOriginal, 'dates: "date"');
});

test("renaming by DateTimeOriginal: one line, the camera's clock", () => {
  const name = (p) => formatDate(read(p, { dates: "text" })?.DateTimeOriginal, "YYYY-MM-DD_HHmmss") + ".jpg";
  assert.eq(name(samplesDir() + "/Canon_40D.jpg"), "2008-05-30_155601.jpg");
  assert.eq(name(edit(base, { DateTimeOriginal: "2008:03:09 02:30:00", OffsetTimeOriginal: "-05:00" })),
            "2008-03-09_023000.jpg");
  assert.eq(formatDate(read(samplesDir() + "/invalid-image02206.jpg", { dates: "text" })?.DateTimeOriginal), null,
            "no EXIF: null");
  assert.eq(formatDate("2008:05:30 15:56:01"), "2008-05-30 15:56:01", "default pattern");
  assert.eq(formatDate("2008:05:30 15:56:01", "DD.MM.YYYY HH:mm, ss s"), "30.05.2008 15:56, 01 s");
  assert.eq(formatDate("0050:01:02 03:04:05", "YYYY-MM-DD"), "0050-01-02", "years below 100 as written");
});

cases("bad arguments get a clear error", [
  [() => read(base, { dates: "iso" }), 'read: dates must be "date" or "text"'],
  [() => read(base, { dates: true }), 'read: dates must be "date" or "text"'],
  [() => formatDate(new Date(2008, 4, 30)), 'formatDate takes the camera\'s text: read the photo with { dates: "text" }'],
  [() => formatDate(20080530), "formatDate takes a date text or null"],
  [() => formatDate("2008:05:30 15:56:01", 5), "formatDate: pattern must be a string"],
], ([call, message]) => assert.throws(call, message));

test("every sample photo: a Date's local fields are its text, in this zone", () => {
  for (const name of _native.io.list(samplesDir()).filter((n) => /\.jpg$/.test(n))) {
    const t = read(samplesDir() + "/" + name), x = read(samplesDir() + "/" + name, { dates: "text" });
    if (!t) continue;
    for (const k of ["DateTime", "DateTimeOriginal", "DateTimeDigitized"]) {
      if (!(k in t)) continue;
      assert.eq(typeof x[k], "string", name + " " + k);
      if (!(t[k] instanceof Date)) continue;
      assert.eq(formatDate(x[k], "YYYY:MM:DD HH:mm:ss"), x[k].slice(0, 19), name + " " + k);
      if (!x[k.replace("DateTime", "OffsetTime")])
        assert.deepEq(localFields(t[k]).slice(0, 6), x[k].slice(0, 19).split(/[: ]/).map(Number), name + " " + k);
    }
  }
});
