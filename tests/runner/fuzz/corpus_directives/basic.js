//!TITLE: Blur
//!INPUT: INPUT
//!OUTPUT: OUTPUT
//!PARAM: radius:number=4, min=1, max=64, step=0.5
Engine.loadImage(INPUT);
