// Serial settings text ("BAUD=9600 PARITY=N STOP=1 DATA=8 FLOW=NONE") and the device control
// block it describes, and the direct hardware port routines of simple contact-closure boards.
// Part of the general utility module.
#pragma once

#include <cstdint>

#include "platform/rtl/types.h"
#include "platform/sys/serial.h"

namespace kym {

// Applies a settings text to the block. A block whose length field is not 28 is set up from
// scratch first; one of length 28 keeps what the text does not change. A "Baud" or "Data"
// value that is no number raises EConvertError; other unknown names and values are ignored.
void TextToDCB(const AnsiString& text, DCB& dcb);
// The settings text of a block, always in the same order and words.
AnsiString DCBToText(const DCB& dcb);

// Direct I/O port access is not made on this platform: reads give 0, writes do nothing.
uint8_t ReadPortByte(uint16_t port);
void WritePortByte(uint16_t port, uint8_t value);

} // namespace kym
