// The spec tokenizer and {APP_DIR} for the packer's char16_t texts, from the
// launcher's own definitions.
#include "paths/spec_tokens_impl.h"

template Placeholder find_placeholder<char16_t>(const char16_t *, size_t);
template const char16_t *spec_next_token<char16_t>(const char16_t *, const char16_t *, const char16_t *,
                                                   SpecToken<char16_t> *);
template size_t opens_app_dir<char16_t>(const char16_t *);
template size_t program_base_length<char16_t>(const char16_t *, size_t);
