// The helpers through which libstdc++'s containers and strings throw (its functexcept.o, all of
// them, or the library's would come in beside these), defined again for the static Linux stub. The library's own ones translate each message through gettext and format with
// a printf of their own, which brings musl's message-catalogue code (about 7 KB) into every
// installer; these throw the same exceptions with the same texts, untranslated (the stub binds no
// catalogue, so the library's would be untranslated too).
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace std {

void __throw_bad_exception() { throw bad_exception(); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_logic_error(const char* what) { throw logic_error(what); }
void __throw_domain_error(const char* what) { throw domain_error(what); }
void __throw_invalid_argument(const char* what) { throw invalid_argument(what); }
void __throw_length_error(const char* what) { throw length_error(what); }
void __throw_out_of_range(const char* what) { throw out_of_range(what); }
void __throw_runtime_error(const char* what) { throw runtime_error(what); }
void __throw_range_error(const char* what) { throw range_error(what); }
void __throw_overflow_error(const char* what) { throw overflow_error(what); }
void __throw_underflow_error(const char* what) { throw underflow_error(what); }

void __throw_out_of_range_fmt(const char* format, ...) {
  // The library's formats use %s, %zu and %lu only.
  char what[256];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(what, sizeof what, format, arguments);
  va_end(arguments);
  throw out_of_range(what);
}

}  // namespace std
