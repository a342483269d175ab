// kiv:util: the formatter and inspector of kiv:console, under Node's names.
export { format, formatWithOptions, inspect } from "kiv:console";

// `import util from "kiv:util"`, as with Node's modules: the namespace itself.
import * as self from "kiv:util";
export default self;
