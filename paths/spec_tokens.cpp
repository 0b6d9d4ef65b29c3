/*
 * Instantiates the spec readers for wchar_t, so that callers need only the declarations in
 * spec_tokens.h to link against them.
 */
#include "paths/spec_tokens_impl.h"

template Placeholder find_placeholder<wchar_t>(const wchar_t *, size_t);
template const wchar_t *spec_next_token<wchar_t>(const wchar_t *, const wchar_t *, const wchar_t *,
                                                 SpecToken<wchar_t> *);
template size_t opens_app_dir<wchar_t>(const wchar_t *);
template size_t program_base_length<wchar_t>(const wchar_t *, size_t);
