// The bounds of a send's message: bytes of the trimmed message in UTF-8. The program's build reads
// these two numbers from this file for its own check of a send, so they are written only here.
export const MESSAGE_MIN = 10;
export const MESSAGE_MAX = 20000;
