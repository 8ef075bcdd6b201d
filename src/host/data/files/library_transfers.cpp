#include "host/data/files/library_transfers.h"

#include <atomic>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <dlfcn.h>

namespace kessaline {
namespace {

using AddHandle = CURLMcode (*)(CURLM*, CURL*);
using SetOption = CURLcode (*)(CURL*, CURLoption, ...);

/// The library whose transfers hear the poll, by the start of its image, and the poll's source.
std::atomic<const void*> c_listened = nullptr;
std::atomic<std::shared_ptr<const Poll> (*)()> c_pollOf = nullptr;

/// The start of the image of the object that holds the code at `address`; none where no object holds it.
const void* ObjectAt(const void* address) {
    Dl_info object{};
    return dladdr(address, &object) ? object.dli_fbase : nullptr;
}

/// libcurl's functions as an object reaches them: those of the libcurl that it was linked with, or its own, found
/// in the object and the objects that it needs, past this library's.
struct Reached {
    AddHandle add = nullptr;
    SetOption set = nullptr;
};

Reached ReachedFrom(const void* caller) {
    // Never destroyed: a thread of the library may still add a transfer while the process exits.
    static auto& lock = *new std::mutex;
    static auto& reached = *new std::map<const void*, Reached>;
    const void* const object = ObjectAt(caller);
    const std::lock_guard held(lock);
    if (const auto found = reached.find(object); found != reached.end())
        return found->second;
    Reached functions;
    Dl_info info{};
    if (dladdr(caller, &info) && info.dli_fname) {
        if (void* const handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
            functions.add = reinterpret_cast<AddHandle>(dlsym(handle, "curl_multi_add_handle"));
            functions.set = reinterpret_cast<SetOption>(dlsym(handle, "curl_easy_setopt"));
            dlclose(handle);
        }
    }
    // An object that needs this library would reach this function again.
    if (!functions.add || ObjectAt(reinterpret_cast<const void*>(functions.add)) == ObjectAt(&c_listened))
        functions.add = reinterpret_cast<AddHandle>(dlsym(RTLD_NEXT, "curl_multi_add_handle"));
    if (!functions.set || ObjectAt(reinterpret_cast<const void*>(functions.set)) == ObjectAt(&c_listened))
        functions.set = reinterpret_cast<SetOption>(dlsym(RTLD_NEXT, "curl_easy_setopt"));
    reached[object] = functions;
    return functions;
}

/// Called by libcurl while a transfer waits and moves; libcurl stops the transfer where it returns other than 0. No
/// exception may pass through libcurl: the poll throws the cancel again where the call next asks.
int Heard(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto pollOf = c_pollOf.load();
    const std::shared_ptr<const Poll> poll = pollOf ? pollOf() : nullptr;
    if (!poll || !*poll)
        return 0;
    try {
        (*poll)();
        return 0;
    } catch (...) {
        return 1;
    }
}

CURLMcode Add(const void* caller, CURLM* group, CURL* transfer) {
    const Reached functions = ReachedFrom(caller);
    if (!functions.add)
        return CURLM_INTERNAL_ERROR;
    // libcurl adds each transfer of its own that it runs alone to a group of its own: those are not the library's.
    const void* const listened = c_listened.load();
    if (listened && ObjectAt(caller) == listened && functions.set) {
        functions.set(transfer, CURLOPT_XFERINFOFUNCTION, &Heard);
        functions.set(transfer, CURLOPT_XFERINFODATA, nullptr);
        functions.set(transfer, CURLOPT_NOPROGRESS, 0L);
    }
    return functions.add(group, transfer);
}

}  // namespace

void HearCancelInTransfersOf(const void* libraryAddress, std::shared_ptr<const Poll> (*pollOf)()) {
    c_pollOf = pollOf;
    c_listened = ObjectAt(libraryAddress);
}

}  // namespace kessaline

// In place of libcurl's, for every object loaded after this library.
extern "C" __attribute__((visibility("default"), noinline)) CURLMcode curl_multi_add_handle(CURLM* group,
                                                                                            CURL* transfer) {
    return kessaline::Add(__builtin_return_address(0), group, transfer);
}
