// Host throughput of the format engine against the C library's snprintf.
#pragma once

// Prints one line per format: FormatText and snprintf CPU time per call
// and their ratio.
void ReportFormatTextThroughput();
