// libcurl is loaded the first time one of its functions is called, not with the program: its library and
// the ones it pulls in (TLS, Kerberos, LDAP, SSH, ...) cost a program that has not made a request yet a
// third of its start-up time and several megabytes. The functions the client uses are defined here and
// forward to the library; where it cannot be loaded they fail the way libcurl itself reports a failure.

#define CURL_DISABLE_TYPECHECK
#include <cstdarg>
#include <curl/curl.h>
#include <dlfcn.h>
#include <mutex>

namespace {

constexpr const char* kLibrary = "libcurl.so.4";
constexpr const char* kUnavailable = "libcurl cannot be loaded";

void* Library() {
    static void* handle = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL); });
    return handle;
}

// The library's own function called `name`, or nullptr when the library or the function is missing.
template <typename Fn> Fn* Real(const char* name) {
    void* handle = Library();
    return handle == nullptr ? nullptr : reinterpret_cast<Fn*>(::dlsym(handle, name));
}

#define VESTIBAR_CURL_FORWARD(name, failed, ...)                                                             \
    static auto* const real = Real<decltype(name)>(#name);                                                   \
    return real == nullptr ? (failed) : real(__VA_ARGS__)

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    VESTIBAR_CURL_FORWARD(curl_global_init, CURLE_FAILED_INIT, flags);
}

CURL* curl_easy_init(void) {
    VESTIBAR_CURL_FORWARD(curl_easy_init, nullptr);
}

void curl_easy_cleanup(CURL* handle) {
    static auto* const real = Real<decltype(curl_easy_cleanup)>("curl_easy_cleanup");
    if (real != nullptr) {
        real(handle);
    }
}

void curl_easy_reset(CURL* handle) {
    static auto* const real = Real<decltype(curl_easy_reset)>("curl_easy_reset");
    if (real != nullptr) {
        real(handle);
    }
}

CURLcode curl_easy_perform(CURL* handle) {
    VESTIBAR_CURL_FORWARD(curl_easy_perform, CURLE_FAILED_INIT, handle);
}

// The value after the option is a long, a pointer or a curl_off_t, by the option's number range, as
// libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    static auto* const real = Real<decltype(curl_easy_setopt)>("curl_easy_setopt");
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list arguments;
    va_start(arguments, option);
    CURLcode result = CURLE_OK;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(handle, option, va_arg(arguments, long));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = real(handle, option, va_arg(arguments, void*));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(handle, option, va_arg(arguments, curl_off_t));
    } else {
        result = real(handle, option, va_arg(arguments, void*));
    }
    va_end(arguments);
    return result;
}

// Every piece of information is written through the one pointer after its name.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    static auto* const real = Real<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return real(handle, info, target);
}

const char* curl_easy_strerror(CURLcode code) {
    VESTIBAR_CURL_FORWARD(curl_easy_strerror, kUnavailable, code);
}

void curl_free(void* pointer) {
    static auto* const real = Real<decltype(curl_free)>("curl_free");
    if (real != nullptr) {
        real(pointer);
    }
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    VESTIBAR_CURL_FORWARD(curl_slist_append, nullptr, list, text);
}

void curl_slist_free_all(curl_slist* list) {
    static auto* const real = Real<decltype(curl_slist_free_all)>("curl_slist_free_all");
    if (real != nullptr) {
        real(list);
    }
}

CURLM* curl_multi_init(void) {
    VESTIBAR_CURL_FORWARD(curl_multi_init, nullptr);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    VESTIBAR_CURL_FORWARD(curl_multi_add_handle, CURLM_INTERNAL_ERROR, multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    VESTIBAR_CURL_FORWARD(curl_multi_remove_handle, CURLM_INTERNAL_ERROR, multi, easy);
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    VESTIBAR_CURL_FORWARD(curl_multi_cleanup, CURLM_INTERNAL_ERROR, multi);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    VESTIBAR_CURL_FORWARD(curl_multi_perform, CURLM_INTERNAL_ERROR, multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready) {
    VESTIBAR_CURL_FORWARD(curl_multi_poll, CURLM_INTERNAL_ERROR, multi, extra, count, timeoutMs, ready);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    VESTIBAR_CURL_FORWARD(curl_multi_wakeup, CURLM_INTERNAL_ERROR, multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    VESTIBAR_CURL_FORWARD(curl_multi_info_read, nullptr, multi, left);
}

const char* curl_multi_strerror(CURLMcode code) {
    VESTIBAR_CURL_FORWARD(curl_multi_strerror, kUnavailable, code);
}

CURLU* curl_url(void) {
    VESTIBAR_CURL_FORWARD(curl_url, nullptr);
}

void curl_url_cleanup(CURLU* url) {
    static auto* const real = Real<decltype(curl_url_cleanup)>("curl_url_cleanup");
    if (real != nullptr) {
        real(url);
    }
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
    VESTIBAR_CURL_FORWARD(curl_url_get, CURLUE_OUT_OF_MEMORY, url, part, text, flags);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
    VESTIBAR_CURL_FORWARD(curl_url_set, CURLUE_OUT_OF_MEMORY, url, part, text, flags);
}

const char* curl_url_strerror(CURLUcode code) {
    VESTIBAR_CURL_FORWARD(curl_url_strerror, kUnavailable, code);
}

} // extern "C"
