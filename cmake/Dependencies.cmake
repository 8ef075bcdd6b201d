# The third-party libraries; packages.txt lists the Debian packages that hold them.

find_package(PkgConfig REQUIRED)
pkg_check_modules(GDAL REQUIRED IMPORTED_TARGET gdal)
pkg_check_modules(GEOS REQUIRED IMPORTED_TARGET geos)
pkg_check_modules(PROJ REQUIRED IMPORTED_TARGET proj)
pkg_check_modules(GEOGRAPHICLIB REQUIRED IMPORTED_TARGET geographiclib)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# ICU without its calendars, time zones and formats, for the libraries that only fold case.
pkg_check_modules(ICU_COMMON REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(PYTHON REQUIRED IMPORTED_TARGET python3-embed)
pkg_check_modules(TBB REQUIRED IMPORTED_TARGET tbb)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LERC REQUIRED IMPORTED_TARGET Lerc)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
# The renderer of PDF pages under GDAL's driver, driven straight to render pages in bands.
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(PLPLOT REQUIRED IMPORTED_TARGET plplot)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
# libgeotiff has no pkg-config file on Debian.
find_library(GEOTIFF_LIBRARY geotiff REQUIRED)
find_path(GEOTIFF_INCLUDE_DIR xtiffio.h PATH_SUFFIXES geotiff REQUIRED)
add_library(geotiff INTERFACE)
target_link_libraries(geotiff INTERFACE ${GEOTIFF_LIBRARY} PkgConfig::TIFF)
target_include_directories(geotiff SYSTEM INTERFACE ${GEOTIFF_INCLUDE_DIR})

find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)

# OpenCV's matching and geometry modules, for tie points; Debian's -dev packages of them carry no CMake package.
find_path(OPENCV_INCLUDE_DIR opencv2/features2d.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(kessaline_opencv INTERFACE)
target_include_directories(kessaline_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
foreach(module core imgproc flann features2d calib3d)
    find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
    target_link_libraries(kessaline_opencv INTERFACE ${OPENCV_${module}_LIBRARY})
endforeach()

# The block adjustment's robust least squares.
find_package(Ceres REQUIRED)
