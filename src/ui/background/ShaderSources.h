#pragma once

namespace quenor::ui::shaders
{

/** GLSL 1.50 core sources of the OpenGL backdrop.
    The vertex source draws a full-screen triangle from three attribute-less vertices and is shared
    by the three programs. Texture coordinates run from (0, 0) bottom-left to (1, 1) top-right. */
extern const char* const fullScreenVertex;

/** "Abyssal Bloom": the layered flowing noise field, shaped per character by the blend weights,
    laid out from the focal point and quieted behind the calm region. Its alpha is the emission mask
    off-screen, 1 when it is drawn straight into the output. */
extern const char* const sceneFragment;

/** "Abyssal Bloom blur": one direction of a nine-tap binomial Gaussian folded into five linearly
    filtered taps, on the alpha channel only. */
extern const char* const blurFragment;

/** "background composite": scene colour plus an accent-tinted glow of the scene's own emission (core)
    and of the blurred emission (halo), then a soft tone map. */
extern const char* const compositeFragment;

} // namespace quenor::ui::shaders
