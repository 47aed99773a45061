#pragma once

namespace velmo::legible_colours {

// Makes the theme's dark variant GTK's first choice. Call before GTK starts.
void prefer_dark_variant();

// Keeps the figures light on the window's dark background under every theme. Call once the
// default screen exists.
void install();

}  // namespace velmo::legible_colours
