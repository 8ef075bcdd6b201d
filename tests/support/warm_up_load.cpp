// Another process for the tests: a run within a call of the format library while the process loads the library's
// rasters ahead of the runs, on a thread of its own, where a plugin cannot be loaded (GDAL_DRIVER_PATH names it).
// It prints what the run's call and the run were told of it, or "nothing".
#include <iostream>

#include "host/data/catalog.h"
#include "host/data/gdal/ogr.h"
#include "host/data/raster/raster_store.h"
#include "host/data/read_notices.h"

int main(int argc, char** argv) {
    using namespace kessaline;
    if (argc != 2) {
        std::cerr << "usage: warm_up_load <table of a .gdb>\n";
        return 2;
    }
    try {
        // The run opens its table, which loads the library's vectors only.
        const TablePtr table = OpenTable(argv[1]);
        const ReadNotices::Scope run;
        String told;
        {
            const GdalWatch call("read", argv[1]);
            const uint64_t before = GdalThreadFailures();
            // The load ahead begins only now, and ends within the call.
            LoadRastersAhead();
            AwaitRastersAhead();
            try {
                call.CheckOwnThreads(before);
            } catch (const Error& error) {
                told += error.what();
            }
        }
        for (const Message& message : run.Notices().Take())
            told += message.text;
        std::cout << (told.empty() ? "nothing" : told) << std::endl;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
