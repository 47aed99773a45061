#pragma once

namespace velmo::legible_colours {

// Keeps the figures light on the window's dark background under every theme. Call once the
// default screen exists.
void install();

}  // namespace velmo::legible_colours
