#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quavelin {

// Where a song stands in a batch download: the third of fifty is {3, 50}.
struct batch_position {
  std::size_t index = 0;
  std::size_t count = 0;
};

// What the status line of one running download says.
struct transfer_status {
  std::string_view name;  // any bytes; shown with control characters as "_"
  std::optional<batch_position> position;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> length;  // when the answer announced it
  std::uint64_t bytes_per_second = 0;
};

// The columns a terminal gives the text: East Asian wide and fullwidth
// characters take two, combining and other zero-width characters none, every
// other character (and each byte that is not UTF-8) one.
std::size_t display_columns(std::string_view text);

// The status line for a terminal `columns` wide, e.g.
// "[3/50] 晴天-周杰伦  1.2/5.0 MiB  24%  512 KiB/s". It leaves the last column
// free, so the cursor never wraps. When the room is short the name is cut
// first (ending in "..."), then the speed, the byte count, the batch position
// and the name give way, in that order; a terminal too narrow even for the
// percentage gets an empty text.
std::string status_text(const transfer_status& status, std::size_t columns);

// What the status line of a batch of songs says.
struct batch_status {
  std::size_t ended = 0;  // songs ended so far: done, failed or skipped
  std::size_t count = 0;
  std::uint64_t received = 0;  // of the songs in flight
  std::uint64_t bytes_per_second = 0;
};

// The status line of a batch for a terminal `columns` wide, e.g.
// "已处理 3/50  4.2 MiB  1.5 MiB/s", leaving the last column free. When the
// room is short the speed gives way first, then the byte count, then the
// word; a terminal too narrow even for "3/50" gets an empty text.
std::string batch_status_text(const batch_status& status, std::size_t columns);

// How many rows above the cursor's a line of `text`, written from a row's
// first column, begins once a terminal `columns` wide has wrapped it and one
// more character has been written after it: 0 while both fit one row. A wide
// character that does not fit in the columns left at a row's end goes to the
// next row whole, leaving that column empty, as terminals wrap it.
std::size_t rows_above_cursor(std::string_view text, std::size_t columns);

// What erases a status line `drawn` earlier on this row, once the terminal is
// `terminal_columns` wide and may have wrapped it onto several rows (most
// terminals rewrap their lines when they narrow): the cursor moves to the
// line's first row, and that row and all below it are erased. Nothing when
// the line still fits one row.
std::string wrapped_status_erasure(std::string_view drawn, std::size_t terminal_columns);

// Replaces the status line on the screen with `text` (carriage return, the
// text, erase to the end of the line) in one write; when the terminal has
// narrowed since the last drawing, the rows the old line took are erased
// first.
void draw_status_line(std::string_view text);

// Removes the status line from the screen, if one is there.
void erase_status_line();

// For the console's line printing: the bytes that erase the status line if
// one is on the screen (it then counts as gone), nothing otherwise. The
// caller writes them ahead of its line, in the same write.
std::string take_status_line();

}  // namespace quavelin
