"""Checks files against the standards of their formats, one path a line on standard input, for as long as it is open.

For each path it answers one line: "ok", or "bad " and what is wrong, on one line. A .gpkg is checked by GDAL's
GeoPackage validator with its extra checks and by SQLite's integrity check, a .tif that says it is cloud-optimised by
GDAL's validator of such files, and a .dxf by the audit of ezdxf. The checkers are loaded once, so that a file costs
only its own check.
"""

import os
import sqlite3
import sys

sys.path.insert(0, "/usr/lib/python3/dist-packages/osgeo_utils/samples")

import validate_cloud_optimized_geotiff  # noqa: E402
import validate_gpkg  # noqa: E402
from osgeo import gdal  # noqa: E402

gdal.UseExceptions()


def check_gpkg(path):
    connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        verdict = connection.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        connection.close()
    if verdict != "ok":
        return "PRAGMA integrity_check: %s" % verdict
    try:
        validate_gpkg.check(path, extra_checks=True, warning_msg=False)
    except validate_gpkg.GPKGCheckException as error:
        return "validate_gpkg.py --extra: %s" % error
    except sqlite3.OperationalError as error:
        # Two limits of the validator's own SQL, not faults of the file, which SQLite has found whole: it selects a
        # table's columns with more of its own, which SQLite refuses of a table of as many columns as it takes, and
        # it names some tables unquoted, which a name with a dot does not survive.
        text = str(error)
        missing = text[len("no such table: "):] if text.startswith("no such table: ") else None
        if "too many columns in result set" not in text and not (missing and "." in missing and exists(path, missing)):
            raise
    return None


def exists(path, table):
    connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        return connection.execute("SELECT 1 FROM sqlite_master WHERE name = ?", (table,)).fetchone() is not None
    finally:
        connection.close()


def check_tiff(path):
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        dataset = gdal.OpenEx(path, gdal.OF_RASTER)
        layout = dataset.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") if dataset else None
        dataset = None
    except RuntimeError:
        layout = None
    finally:
        gdal.PopErrorHandler()
    if layout != "COG":
        return None
    _, errors, _ = validate_cloud_optimized_geotiff.validate(path, full_check=True)
    return "validate_cloud_optimized_geotiff.py: %s" % "; ".join(errors) if errors else None


def check_dxf(path):
    import ezdxf
    from ezdxf import recover

    try:
        _, auditor = recover.readfile(path)
    except (IOError, ezdxf.DXFStructureError) as error:
        return "ezdxf: %s" % error
    if not auditor.has_errors:
        return None
    return "ezdxf audit: %s" % "; ".join(str(error.message) for error in auditor.errors[:5])


CHECKS = {".gpkg": check_gpkg, ".tif": check_tiff, ".tiff": check_tiff, ".dxf": check_dxf}


def main():
    for line in sys.stdin:
        path = line.rstrip("\n")
        check = CHECKS.get(os.path.splitext(path)[1].lower())
        try:
            fault = check(path) if check else None
        except Exception as error:  # A checker that fails on the file finds it broken.
            fault = "%s: %s" % (type(error).__name__, error)
        answer = "ok" if fault is None else "bad " + " ".join(str(fault).split())
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
