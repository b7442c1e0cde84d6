"""The importers of scanner, microscope, satellite and vision-lab files."""
from programs import prog

PROGRAMS = [
    # The default window claims 3000 lines whatever the scene holds, and the
    # end of the records is the normal end of a scene, so a short scene exits
    # 0 under a header claiming more rows than follow.
    prog("satscene-import", ["spot"]),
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
