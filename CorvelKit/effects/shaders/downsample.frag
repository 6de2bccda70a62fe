#version 440
// The source, padded with transparency to this item's larger area and averaged over
// four bilinear taps `tap` apart, for a layer smaller than the area.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 area;
    vec2 tap;
};
layout(binding = 1) uniform sampler2D source;

vec4 inside(vec2 uv)
{
    vec2 within = step(vec2(0.0), uv) * step(uv, vec2(1.0));
    return texture(source, uv) * within.x * within.y;
}

void main()
{
    vec2 uv = area.xy + qt_TexCoord0 * area.zw;
    fragColor = 0.25 * (inside(uv + vec2(-tap.x, -tap.y)) + inside(uv + vec2(tap.x, -tap.y))
                        + inside(uv + vec2(-tap.x, tap.y)) + inside(uv + vec2(tap.x, tap.y)))
                * qt_Opacity;
}
