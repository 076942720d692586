/*
 * Holds the GLSL sources of a three-pass backdrop as raw string constants. The scene pass writes
 * colour and puts an emission mask in alpha. The blur pass reads only that alpha and writes a
 * blurred alpha with black colour, along one direction per pass set by uDirection. The composite
 * pass adds an accent-tinted glow, built from the scene alpha and the blurred alpha, to the scene
 * colour. All three fragment sources take vUv from the one shared vertex source, and scene and
 * composite normalise the same character-weight and accent uniforms the same way, so their
 * character mixes stay in step.
 */
#include "ui/background/ShaderSources.h"

namespace quenor::ui::shaders
{

// Needs no vertex buffer. gl_VertexID 0, 1 and 2 give the points (0,0), (2,0) and (0,2), which
// become the clip positions (-1,-1), (3,-1) and (-1,3). The triangle therefore covers the whole
// viewport, and the interpolated vUv spans 0 to 1 across the visible part, going past 1 only in
// the clipped-away corners.
const char* const fullScreenVertex = R"glsl(
#version 150 core

out vec2 vUv;

void main()
{
    vec2 point = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUv = point;
    gl_Position = vec4(2.0 * point - 1.0, 0.0, 1.0);
}
)glsl";

const char* const sceneFragment = R"glsl(
#version 150 core

in vec2 vUv;
out vec4 fragColor;

uniform vec2 uResolution;
uniform float uTime;
uniform float uEvolution;
uniform float uFocus;
uniform float uDirectOutput;
uniform vec3 uAccent;
uniform vec4 uCharacterBlend;
uniform float uCurrentBlend;
uniform float uFathomBlend;
uniform float uUndertowBlend;
uniform float uSpumeBlend;
uniform vec2 uCurrentFlow;
uniform float uCurrentStrength;
uniform vec2 uFocalPoint;
uniform vec4 uCalmRegion;

float hash21(vec2 p)
{
    vec3 q = fract(vec3(p.x, p.y, p.x) * vec3(0.1031, 0.1030, 0.0973));
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float valueNoise(vec2 p)
{
    vec2 cell = floor(p);
    vec2 f = fract(p);
    f = f * f * f * (f * (6.0 * f - 15.0) + 10.0);
    float a = hash21(cell);
    float b = hash21(cell + vec2(1.0, 0.0));
    float c = hash21(cell + vec2(0.0, 1.0));
    float d = hash21(cell + vec2(1.0, 1.0));
    return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

vec2 rotateOctave(vec2 v)
{
    return vec2(0.80 * v.x + 0.60 * v.y, -0.60 * v.x + 0.80 * v.y);
}

float flowFbm(vec2 p)
{
    float sum = 0.57 * valueNoise(p);
    p = 2.07 * rotateOctave(p) + vec2(13.17, 7.91);
    sum += 0.27 * valueNoise(p);
    p = 2.07 * rotateOctave(p) + vec2(-5.73, 11.29);
    sum += 0.13 * valueNoise(p);
    return 1.031 * sum;
}

// Weighted sum of one factor per character, in character order.
float byCharacter(vec4 wa, vec4 wb, vec4 fa, vec4 fb)
{
    return dot(wa, fa) + dot(wb, fb);
}

void main()
{
    vec2 resolution = max(uResolution, vec2(1.0));
    vec2 uv = clamp(vUv, 0.0, 1.0);
    vec2 aspect = vec2(resolution.x / resolution.y, 1.0);
    vec2 p = (uv - uFocalPoint) * aspect;
    vec2 frame = (uv - 0.5) * aspect;

    float e = clamp(uEvolution, 0.0, 1.0);
    float f = clamp(uFocus, 0.0, 1.0);

    vec4 wa = max(uCharacterBlend, vec4(0.0));
    vec4 wb = max(vec4(uCurrentBlend, uFathomBlend, uUndertowBlend, uSpumeBlend), vec4(0.0));
    float weightSum = max(dot(wa, vec4(1.0)) + dot(wb, vec4(1.0)), 0.0001);
    wa /= weightSum;
    wb /= weightSum;

    vec2 currentVector = clamp(uCurrentFlow, -1.0, 1.0);
    float currentDepth = wb.x * clamp(uCurrentStrength, 0.0, 1.0);

    float scaleFactor = byCharacter(wa, wb, vec4(1.00, 0.78, 1.08, 0.84), vec4(0.94, 0.96, 0.92, 1.96))
                      * mix(0.97, 1.05, e);
    vec2 anisotropy = vec2(byCharacter(wa, wb, vec4(1.00, 1.00, 1.35, 0.76), vec4(1.48, 0.56, 0.52, 0.94)),
                           byCharacter(wa, wb, vec4(1.00, 1.08, 0.78, 1.32), vec4(0.72, 1.78, 1.70, 1.16)));
    float warpFactor = byCharacter(wa, wb, vec4(1.00, 0.90, 1.08, 1.20), vec4(1.28, 0.78, 0.72, 1.06));
    float speedFactor = byCharacter(wa, wb, vec4(0.72, 0.54, 1.24, 0.46), vec4(0.82, 0.50, 0.40, 0.52));
    float densityFactor = byCharacter(wa, wb, vec4(1.15, 1.28, 1.08, 0.88), vec4(1.12, 1.04, 0.90, 1.14));
    float maskFactor = byCharacter(wa, wb, vec4(0.88, 1.18, 1.02, 0.58), vec4(0.90, 0.74, 0.62, 0.90));

    float time = uTime * speedFactor * mix(0.68, 1.12, e);

    vec2 q = p * anisotropy * scaleFactor + currentVector * currentDepth * 0.16;
    q.y += wb.y * mix(0.05, 0.13, e) * sin(0.11 * time - 0.9 * p.x);
    q.y += wb.z * mix(0.04, 0.11, e) * sin(0.11 * time + 0.9 * p.x);
    q.y += wb.w * mix(0.02, 0.05, e) * sin(0.19 * time - 3.4 * p.x);

    vec2 warp;
    warp.x = flowFbm(0.78 * q + time * vec2(0.008, -0.006));
    warp.y = flowFbm(0.78 * q + vec2(7.31, -4.17) + time * vec2(-0.006, 0.009));
    warp = 2.0 * warp - 1.0;
    warp += currentDepth * vec2(currentVector.y, -currentVector.x) * 0.12;

    vec2 flow = q + warp * mix(0.34, 0.76, e) * warpFactor + time * vec2(-0.006, 0.004);
    flow += currentDepth * (0.22 * currentVector + 0.06 * vec2(-p.y, p.x));

    vec2 turned = 1.46 * flow;
    turned = vec2(0.78 * turned.x + 0.63 * turned.y, -0.63 * turned.x + 0.78 * turned.y);
    float body = flowFbm(0.94 * flow);
    float undercurrent = flowFbm(turned - 0.42 * warp + time * vec2(0.010, -0.013));
    float detail = valueNoise(1.90 * flow + 0.30 * warp.yx + time * vec2(-0.016, 0.011));

    float farDensity = smoothstep(0.33, 0.66, 0.72 * body + 0.28 * undercurrent);
    float midDensity = smoothstep(0.37, 0.68, 0.48 * body + 0.52 * undercurrent);
    float nearDensity = smoothstep(mix(0.57, 0.50, e), mix(0.79, 0.72, e), 0.66 * undercurrent + 0.34 * detail)
                      * smoothstep(0.10, 0.55, midDensity);
    farDensity = pow(farDensity, mix(0.96, 1.02, f));
    midDensity = pow(midDensity, mix(0.94, 1.05, f));
    nearDensity = pow(nearDensity, mix(0.92, 1.08, f));

    vec3 a = clamp(uAccent, 0.0, 1.0);
    float luminance = dot(a, vec3(0.2126, 0.7152, 0.0722));
    a = mix(vec3(luminance), a, 0.72);

    vec3 colour = mix(vec3(0.004, 0.015, 0.020), vec3(0.014, 0.043, 0.050), pow(1.0 - uv.y, 0.74));
    vec3 farTint = mix(vec3(0.010, 0.040, 0.048), 0.130 * a, 0.35);
    vec3 midTint = mix(vec3(0.014, 0.052, 0.062), 0.190 * a, 0.55);
    vec3 nearTint = mix(vec3(0.018, 0.062, 0.072), 0.250 * a, 0.68);
    colour += farTint * farDensity * mix(0.72, 1.08, e) * densityFactor
            + midTint * midDensity * mix(0.80, 1.24, e) * densityFactor
            + nearTint * nearDensity * mix(0.58, 1.12, e) * densityFactor;
    colour *= 0.92;

    float vignette = 1.0 - smoothstep(0.52, 1.04, length(frame * vec2(0.72, 1.10)));
    colour *= mix(0.96, 1.0, vignette);

    vec2 fromBlock = abs(uv - uCalmRegion.xy) * aspect;
    vec2 halfBlock = uCalmRegion.zw * aspect;
    float rounding = 0.72 * min(halfBlock.x, halfBlock.y);
    float beyondBlock = length(max(fromBlock - halfBlock + rounding, 0.0)) - rounding;
    float ripple = valueNoise(4.6 * p + time * vec2(0.011, -0.007));
    float calm = 1.0 - smoothstep(0.0, 0.30, beyondBlock - 0.08 * ripple);

    float peak = 0.64 * undercurrent + 0.36 * detail;
    float core = smoothstep(mix(0.70, 0.63, e), mix(0.84, 0.77, e), peak);
    float gate = smoothstep(0.45, 0.64, body + 0.06 * warp.x);
    float softCurrent = smoothstep(0.48, 0.72, 0.62 * undercurrent + 0.38 * body)
                      * smoothstep(0.10, 0.64, midDensity);
    float emission = max(pow(core * gate, 1.08), softCurrent * mix(0.18, 0.34, e))
                   * maskFactor * mix(0.58, 1.10, e) * mix(1.0, 0.04, calm);

    colour = colour / (1.0 + 0.30 * colour);
    colour = pow(max(colour, vec3(0.0)), vec3(0.82));
    colour = colour / (1.0 + calm * max(colour.r, max(colour.g, colour.b)) / 0.15);

    fragColor = vec4(colour, mix(clamp(emission, 0.0, 1.0), 1.0, clamp(uDirectOutput, 0.0, 1.0)));
}
)glsl";

// Samples only alpha, clamping coordinates to [0,1] so edge texels repeat instead of wrapping. The
// weights 0.227027 + 2 × 0.316216 + 2 × 0.070270 sum to about 1, so a flat emission keeps its
// level. Every offset is a multiple of uDirection, which sets both the axis and the step in
// texture units. Colour is written as black, and the composite reads only the alpha of this
// output.
const char* const blurFragment = R"glsl(
#version 150 core

in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uSource;
uniform vec2 uDirection;

float emissionAt(vec2 offset)
{
    return texture(uSource, clamp(vUv + offset, 0.0, 1.0)).a;
}

void main()
{
    vec2 d = uDirection;
    float blurred = 0.227027 * emissionAt(vec2(0.0))
                  + 0.316216 * (emissionAt(1.384615 * d) + emissionAt(-1.384615 * d))
                  + 0.070270 * (emissionAt(3.230769 * d) + emissionAt(-3.230769 * d));
    fragColor = vec4(0.0, 0.0, 0.0, blurred);
}
)glsl";

// Normalises the character weights exactly as the scene pass does, then derives two gains from
// them. coreGain scales the scene's own alpha and rises with both evolution and focus. haloGain
// scales the blurred alpha together with uBloomStrength and falls slightly as focus rises. Light
// is added as glowTint, a desaturated accent mixed 70% into a fixed dark base. The final division
// compresses highlights, turning a channel of 1.0 into about 0.85, and the output alpha is always
// 1.
const char* const compositeFragment = R"glsl(
#version 150 core

in vec2 vUv;
out vec4 fragColor;

uniform sampler2D uScene;
uniform sampler2D uBloom;
uniform float uBloomStrength;
uniform float uEvolution;
uniform float uFocus;
uniform vec3 uAccent;
uniform vec4 uCharacterBlend;
uniform float uCurrentBlend;
uniform float uFathomBlend;
uniform float uUndertowBlend;
uniform float uSpumeBlend;

void main()
{
    vec2 uv = clamp(vUv, 0.0, 1.0);
    vec4 scene = texture(uScene, uv);
    float halo = texture(uBloom, uv).a;

    float e = clamp(uEvolution, 0.0, 1.0);
    float f = clamp(uFocus, 0.0, 1.0);

    vec4 wa = max(uCharacterBlend, vec4(0.0));
    vec4 wb = max(vec4(uCurrentBlend, uFathomBlend, uUndertowBlend, uSpumeBlend), vec4(0.0));
    float weightSum = max(dot(wa, vec4(1.0)) + dot(wb, vec4(1.0)), 0.0001);
    wa /= weightSum;
    wb /= weightSum;

    vec3 a = clamp(uAccent, 0.0, 1.0);
    float luminance = dot(a, vec3(0.2126, 0.7152, 0.0722));
    a = mix(vec3(luminance), a, 0.74);
    vec3 glowTint = mix(vec3(0.040, 0.125, 0.138), a, 0.70);

    float coreGain = (dot(wa, vec4(0.068, 0.086, 0.081, 0.041)) + dot(wb, vec4(0.052, 0.050, 0.044, 0.058)))
                   * mix(0.55, 1.15, e) * mix(0.88, 1.12, f);
    float haloGain = (dot(wa, vec4(0.44, 0.63, 0.49, 0.55)) + dot(wb, vec4(0.56, 0.52, 0.46, 0.50)))
                   * mix(0.68, 1.25, e) * mix(1.12, 1.00, f);

    float light = scene.a * coreGain + halo * haloGain * uBloomStrength;
    vec3 colour = scene.rgb + glowTint * light;
    colour = colour / (1.0 + 0.18 * colour);
    fragColor = vec4(colour, 1.0);
}
)glsl";

} // namespace quenor::ui::shaders
