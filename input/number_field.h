// The numeric entry field's drawing steps, which GetNumber calls and the preview
// tool calls to show the field as it first appears: the prompt, the entry row with
// "?>" and the digits typed, and the block cursor (white while shown, black while
// hidden). They use LinearTop, MaxX, MaxY and THeight as the page left them.
#pragma once
#include <cstdint>

void DrawNumberPrompt();
void DrawNumberEntry(const char* digits);
void DrawNumberCursor(int16_t p, int16_t colour);
