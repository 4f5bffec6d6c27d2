// The WMLScript benchmark's kernels for the JavaScript interpreters. The
// benchmark appends one call of run(name, n); it prints "result ms".
function loop(n) {
  var i = 0, s = 0;
  while (i < n) { s = (s + i) | 0; i++; }
  return s;
}
function fibOf(n) { return n < 2 ? n : fibOf(n - 1) + fibOf(n - 2); }
function fib(n) { return fibOf(n); }
function strings(n) {
  var total = 0;
  for (var i = 0; i < n; i++) { var t = String(i); total = total + t.substring(1, 3).length; }
  return total;
}
function floats(n) {
  var s = 0.0;
  for (var i = 0; i < n; i++) s = s + Math.sqrt(i);
  return s;
}
function run(name, n) {
  var kernels = { loop: loop, fib: fib, strings: strings, floats: floats };
  var t0 = Date.now();
  var r = kernels[name](n);
  var ms = Date.now() - t0;
  print(String(r) + " " + ms);
}
