#pragma once
// The window's words for the plant: why a plant file was refused, why a line of a round stood
// down, in the page 全厂's translation context (rv42ctl words the same facts in English).

#include "plantfile.h"
#include "round.h"

#include <QString>

// "线路“east”：rates：12345 不是模块可从电脑设置的波特率": where in the file, and what is wrong.
QString plantRefusalWords(const plant::Refusal &refusal);
// The whole refusal of the file at `path`, ending in that nothing was sent.
QString plantFileRefusedWords(const QString &path, const plant::Refusal &refusal);
// Why the port of `line` did not open, at the line's first rate. The device is named where the
// line's port text does not name it already.
QString portFailureWords(const port::Failure &failure, const plant::Line &line);
// Why a line took no part, or no whole part, in the round; empty for a line that did.
QString lineTroubleWords(const plant::LineResult &result, const plant::Line &line);
