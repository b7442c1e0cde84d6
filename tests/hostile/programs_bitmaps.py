"""The importers of the small bitmap and thumbnail formats."""
from programs import prog

PROGRAMS = [
    prog("paintdoc-import", ["macpaint"], output="pnm"),
    prog("sunglyph-import", ["sunicon"], output="pnm"),
    prog("lmbitmap-import", ["lispm"], output="pnm"),
    prog("winbitmap-import", ["cmuwm"], output="pnm"),
    prog("thumbnail-import", ["xvthumb"], output="pnm"),
    # A filter on standard input; its system-error path exits with 255. Its
    # built-in icon marker is "#BUILTIN:" with the colon, so a bare
    # "#BUILTIN" line is an ordinary comment.
    prog("thumbnail-tocolor", ["xvthumb"], args=[], stdin=True, output="pnm", fail=(1, 255),
         overrides={"xvthumb/builtin-nocolon": "ok"}),
    # The size comes from the command line: 48 rows of 132 columns, every
    # density sum halved.
    prog("textart-import", ["asciitext"], args=["-d", "2", "48", "132", "{input}"], output="pnm"),
]
