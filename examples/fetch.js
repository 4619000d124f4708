//!TITLE: Fetch
//!DESC: Downloads a photo over HTTP, reports what came back and saves a 320-pixel-wide copy. The network is closed unless the command line opens it: run with --http=allow:<host> for the host of --URL.
//!NOIMAGE
//!OUTPUT: OUT
//!PARAM: URL:string=http://127.0.0.1:8765/landscape.png
//!PARAM: WIDTH:number=320, min=16, max=4096
// Engine.fetch answers once the whole body is there; the body comes as
// bytes, which loadImageFromBytes decodes. For long bodies,
// Engine.fetchStream hands them over in chunks instead
// (for await (const chunk of response.body) ...).
(async () => {
  const response = await Engine.fetch(URL, { timeout: 20000 });
  if (!response.ok) throw new Error(`${URL}: HTTP ${response.status} ${response.statusText}`);
  const bytes = await response.bytes();
  console.log(`${URL}: ${response.headers.get("content-type") ?? "no content type"}, ${bytes.length} bytes`);
  const img = Engine.loadImageFromBytes(bytes);
  img.resize(WIDTH, Math.max(1, Math.round((WIDTH * img.height) / img.width)), Interp.Bicubic);
  img.save(OUT);
  img.free();
})();
