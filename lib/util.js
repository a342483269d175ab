// kiv:util: the formatter and inspector of kiv:console, under Node's names.
export { format, formatWithOptions, inspect } from "kiv:console";
