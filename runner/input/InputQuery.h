// InputQuery: the runner's dialogs for script builtins: modal questions and text input, the
// asynchronous input, question, message and login dialogs that answer with a Dialog event
// (Other 63), shown one at a time in the order they were asked for, and the file dialogs.
#pragma once
#include <cstdint>
#include <string>

// The Other event number of dialog answers.
constexpr int32_t kEventDialog = 63;
// A default text longer than this many bytes is cut (at a character boundary) before it is shown.
constexpr size_t kDialogDefaultTextMax = 8193;

// Modal: 1 when Yes was chosen.
int32_t InputQuery_ShowQuestion(const char* caption, const char* text);
// Modal: true on OK with the answer (never cut), false on Cancel with the answer untouched.
bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* answer);
// Asynchronous: the request id; the answer arrives as a Dialog event carrying it.
int32_t InputQuery_GetStringAsync(const char* caption, const char* prompt, const char* defaultText);
int32_t InputQuery_QuestionAsync(const char* caption, const char* text);
int32_t InputQuery_MessageAsync(const char* caption, const char* text);
int32_t InputQuery_GetLoginAsync(const char* user, const char* password);
// Requests waiting or on screen.
int32_t InputQuery_Pending();

// The file dialogs; false when cancelled. A save without an extension gets the filter's first.
bool Dialog_GetOpenFileName(const char* filter, const char* name, const char* folder, const char* title,
                            std::string* path);
bool Dialog_GetSaveFileName(const char* filter, const char* name, const char* folder, const char* title,
                            std::string* path);
// The save dialog's default extension: from the first '.' after the first '|' of the filter up
// to the next '|' ("Images|*.png;*.jpg" gives "png;*.jpg"); empty when there is none.
std::string Dialog_DefaultExtension(const char* filter);
