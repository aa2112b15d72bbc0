# Prints, for each picture file named, its name, width, height and the brightness of every pixel
# in hex, as Pillow reads it: (299 R + 587 G + 114 B) / 1000 laid over white by its alpha. The
# judge the PNG reader's tests compare with; 16-bit samples are cut to 8 bits as Pillow does.
# With --upright first, each picture is turned the right way up by its EXIF orientation.
import sys
from PIL import Image, ImageOps
def level(im):
    w, h = im.size
    tr = im.info.get('transparency')
    if im.mode in ('I;16', 'I;16B', 'I'):  # 16-bit grey: 8-bit grey opens as 'L'
        return w, h, [255 if tr is not None and v == tr else v >> 8 for v in im.getdata()]
    im = im.convert('RGBA')
    out = []
    for r, g, b, a in im.getdata():
        l = (299*r + 587*g + 114*b) / 1000.0
        out.append(int(round((l*a + 255*(255-a)) / 255.0)))
    return w, h, out
files = sys.argv[1:]
upright = files[:1] == ['--upright']
for f in files[1:] if upright else files:
    im = Image.open(f)
    w, h, out = level(ImageOps.exif_transpose(im) if upright else im)
    print(f.rsplit('/',1)[-1], w, h, bytes(out).hex())
