//!INPUT: DATA:text
//!PARAM: mode:enum(fast|best)=fast, tint:color=#ff8800, on:boolean=true
//!NOIMAGE
