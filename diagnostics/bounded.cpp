// Bounded copy, bounded append and character widening. Pure logic: also
// builds natively for the sanitizer and fuzz builds.
#include "diagnostics/report.h"

#include <cstdlib>

void bounded_copy(wchar_t *buffer, size_t capacity, const wchar_t *text)
{
    size_t i = 0;
    for (;; i++) {
        if (i >= capacity)
            abnormal_stop();
        buffer[i] = text[i];
        if (text[i] == 0)
            return;
    }
}

/*! text_end() : @return the index of the NUL that ends the text in buffer;
 *  stops when no NUL lies within the capacity. */
static size_t text_end(const wchar_t *buffer, size_t capacity)
{
    for (size_t i = 0; i < capacity; i++)
        if (buffer[i] == 0)
            return i;
    abnormal_stop();
}

void bounded_append_at(wchar_t *buffer, size_t capacity, size_t *end, wchar_t unit)
{
    if (capacity - *end < 2)
        abnormal_stop();
    buffer[(*end)++] = unit;
    buffer[*end] = 0;
}

void bounded_append(wchar_t *buffer, size_t capacity, const wchar_t *text)
{
    size_t end = text_end(buffer, capacity);
    for (size_t i = 0; text[i] != 0; i++)
        bounded_append_at(buffer, capacity, &end, text[i]);
}

void bounded_append_unit(wchar_t *buffer, size_t capacity, wchar_t unit)
{
    const wchar_t text[2] = {unit, 0};
    bounded_append(buffer, capacity, text);
}

void bounded_append_widened(wchar_t *buffer, size_t capacity, const char *text)
{
    for (; *text != 0; text++) {
        wchar_t unit = 0;
        if (std::mbtowc(&unit, text, 1) != 1)
            abnormal_stop();
        bounded_append_unit(buffer, capacity, unit);
    }
}
