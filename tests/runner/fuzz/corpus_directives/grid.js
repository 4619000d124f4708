//!GRID: radius, mode
//!HTTP_ALLOW: example.org, *.example.net
//!DESC: a
//!PARAM: note:multiline=a\nb, s:string="x, y"
