#pragma once
// Wiping a secret (the player's password) out of the text of an edit, where Qt keeps it, before the
// edit lets the buffer go: a freed buffer keeps its characters until something else takes the memory.

class QLineEdit;
class QString;

namespace ui {

// Overwrites the characters of `text` in its buffer, which copies of it share, and empties it.
void WipeText(QString& text);
// The same for the text an edit holds; the edit is empty afterwards.
void WipeEditText(QLineEdit& edit);

} // namespace ui
