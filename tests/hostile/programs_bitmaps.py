"""The importers of the small bitmap and thumbnail formats."""
from programs import prog

PROGRAMS = [
    # Any bytes after the header are a page (NUL bytes a white one), and the
    # program reads no further than the page's 720 rows.
    prog("paintdoc-import", ["macpaint"], output="pnm",
         overrides={"special/dev-zero": "any", "special/fifo-endless": "any"}),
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
    # Any text is a picture; the program stops after the 48 rows it was asked for.
    prog("textart-import", ["asciitext"], args=["-d", "2", "48", "132", "{input}"], output="pnm",
         overrides={"special/fifo-endless": "any"}),
]
