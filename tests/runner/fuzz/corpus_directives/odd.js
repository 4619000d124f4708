#!/usr/bin/env quiba-run
// tool.js
//   Solo  
//!PARAM: x:number=, min=5, max=1
//!PARAM: =3
//!INPUT:
// !OUTPUT: O
