// RegExp.$1 … $9 for scripts written against engines that keep the legacy
// match groups. Only String.prototype.match sets them.
if (typeof RegExp.$1 !== "string") {
  const builtinMatch = String.prototype.match;
  String.prototype.match = function match(re) {
    const result = builtinMatch.call(this, re);
    if (result !== null) {
      for (let i = 1; i <= 9; i++) {
        Object.defineProperty(RegExp, "$" + i, {
          value: result[i] === undefined ? "" : result[i],
          configurable: true,
          writable: true,
        });
      }
    }
    return result;
  };
}
