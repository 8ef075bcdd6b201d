// Another program for the tests: it edits a table and holds the edit open until its input ends, then leaves it
// uncommitted.
#include <iostream>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: hold_edit <table path>\n";
        return 2;
    }
    try {
        kessaline::AutoEditSession edit(kessaline::OpenTable(argv[1]));
        std::cout << "editing" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
