#version 440
// One direction of a Gaussian blur: 13 taps `delta` apart, the deviation given in taps.
// With `colorize` at 1 the result is `tint` through the blurred coverage (a shadow).
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 delta;
    float spread;
    float colorize;
    vec4 tint;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    float s = max(spread, 0.01);
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int i = -6; i <= 6; ++i) {
        float t = float(i);
        float w = exp(-0.5 * t * t / (s * s));
        sum += w * texture(source, qt_TexCoord0 + t * delta);
        total += w;
    }
    sum /= total;
    fragColor = mix(sum, tint * sum.a, colorize) * qt_Opacity;
}
