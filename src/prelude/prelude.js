// The script library's entry module. The bundle runs the modules in the order
// they are imported here, all in one scope, and this module's own body last;
// each module is added with one import line at its place in the load order:
//
//   import "./regexp-legacy.js";
//   import "./matrix/common.js";
//   ...
//
// Loading the library calls no native function: natives run only when a
// script uses the library.

const E = globalThis.Engine;
if (typeof E !== "object" || E === null) {
  throw new Error("the Engine object must exist before the script library loads");
}
