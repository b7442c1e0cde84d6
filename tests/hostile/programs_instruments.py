"""The importers of scanner, microscope, satellite and vision-lab files."""
from programs import prog

PROGRAMS = [
    # A scene that ends before the window's last line fails (the default
    # window ends at line 3000), so the window ends at line 1: a scene that
    # reaches line 1 succeeds, whatever follows it.
    prog("satscene-import", ["spot"], args=["0", "0", "0", "1", "{input}"]),
    prog("microscope-import", ["zeiss"], output="pnm"),
    # Without an image number it only reports; "-0" extracts the first image.
    prog("confocal-import", ["biorad"], args=["-0", "{input}"], output="pnm"),
    # The header has no magic number: pseudo-random bytes may be a scan, of
    # which the program reads only the rows it announces.
    prog("scanner-import", ["gould"], output="pnm", overrides={"special/fifo-endless": "any"}),
    prog("visionlab-import", ["hips"], output="pnm"),
    # The data carries no header: size and bit count are arguments.
    # Bytes that are not hex digits are skipped, so endless bytes hold the
    # digits of the image, which ends after the 18 it needs.
    prog("hexraster-import", ["hexdata"], args=["10", "3", "2", "{input}"], output="pnm",
         overrides={"special/fifo-endless": "any"}),
]
