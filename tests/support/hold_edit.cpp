// Another program for the tests: it edits a table, or changes a domain, and holds the edit or the domain's lock until
// its input ends, then leaves it uncommitted.
#include <iostream>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"

int main(int argc, char** argv) {
    using namespace kessaline;
    const bool domain = argc == 4 && String(argv[1]) == "--domain";
    if (argc != 2 && !domain) {
        std::cerr << "usage: hold_edit <table path> | hold_edit --domain <workspace> <domain>\n";
        return 2;
    }
    try {
        std::optional<AutoEditSession> edit;
        std::shared_ptr<void> lock;
        if (domain)
            lock = OpenWorkspace(argv[2])->Offers<AttributeDomains>()->LockDomain(argv[3]);
        else
            edit.emplace(OpenTable(argv[1]));
        std::cout << "editing" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
