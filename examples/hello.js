//!TITLE: Hello
//!NOIMAGE
//!PARAM: N:number=1, min=0, max=100
console.log("n =", N * 2);
