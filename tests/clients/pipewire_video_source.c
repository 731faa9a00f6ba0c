/* A live video source on PipeWire, for the tests: a node of class Video/Source that drives itself at
   15 pictures a second, each picture one colour in BGRx, with packed lines in shared memory, as a camera
   or the compositor's screen-cast stream offers them. The session manager never links it.

   Usage: pipewire_video_source NAME WIDTH HEIGHT COLOUR (COLOUR as 0xAARRGGBB). Ends on SIGTERM or
   SIGINT. */

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/video/format-utils.h>
#include <stdio.h>
#include <stdlib.h>

/* The state handed to every callback as userdata. It lives on main's stack, which works because
   main stays in the loop until the callbacks are finished with. */
struct source {
    struct pw_main_loop* loop;
    struct pw_stream* stream;
    struct spa_source* timer;
    int width;
    int height;
    uint32_t colour;
};

/* Fills one buffer per cycle; with no free buffer to dequeue, that picture is simply skipped. */
static void on_process(void* userdata) {
    struct source* source = userdata;
    struct pw_buffer* buffer = pw_stream_dequeue_buffer(source->stream);
    if (buffer == NULL) return;
    struct spa_data* data = &buffer->buffer->datas[0];
    const uint32_t stride = (uint32_t)source->width * 4;
    const uint32_t size = stride * (uint32_t)source->height;
    /* An unmapped or too small buffer is left unfilled but still queued below, because keeping
       dequeued buffers would drain the pool. */
    if (data->data != NULL && data->maxsize >= size) {
        uint32_t* pixels = data->data;
        /* On a little-endian machine the word 0xFF102030 lies in memory as 30 20 10 FF, which is
           the B, G, R, x order of the format. */
        for (uint32_t i = 0; i < size / 4; ++i) pixels[i] = source->colour;
        /* The chunk tells the consumer which bytes are valid: 640 x 480 gives a stride of 2560 and
           a size of 1228800. */
        data->chunk->offset = 0;
        data->chunk->size = size;
        data->chunk->stride = (int32_t)stride;
    }
    pw_stream_queue_buffer(source->stream, buffer);
}

/* Answers the agreed format with the buffers this stream needs; a null param means the format was
   cleared, so there is nothing to answer. */
static void on_param_changed(void* userdata, uint32_t id, const struct spa_pod* param) {
    struct source* source = userdata;
    if (param == NULL || id != SPA_PARAM_Format) return;
    const int stride = source->width * 4;
    uint8_t pod[1024];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    const struct spa_pod* params[1];
    /* Asks for 4 buffers but accepts 2 to 8, each one block large enough for a whole picture, and
       only of the MemFd type. */
    params[0] = spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(stride * source->height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd));
    pw_stream_update_params(source->stream, params, 1);
}

static void on_timeout(void* userdata, uint64_t expirations) {
    (void)expirations;
    struct source* source = userdata;
    /* A driver stream has no other clock: each trigger starts a cycle, which leads to on_process. */
    pw_stream_trigger_process(source->stream);
}

/* The loop delivers the signal as an ordinary event, so quitting here lets main run its cleanup. */
static void on_signal(void* userdata, int signal_number) {
    (void)signal_number;
    struct source* source = userdata;
    pw_main_loop_quit(source->loop);
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .param_changed = on_param_changed,
    .process = on_process,
};

int main(int argc, char* argv[]) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s NAME WIDTH HEIGHT COLOUR\n", argv[0]);
        return 2;
    }
    struct source source = {0};
    source.width = atoi(argv[2]);
    source.height = atoi(argv[3]);
    /* Base 0 lets strtoul take the 0x prefix. */
    source.colour = (uint32_t)strtoul(argv[4], NULL, 0);
    if (source.width < 1 || source.height < 1) return 2;

    pw_init(&argc, &argv);
    source.loop = pw_main_loop_new(NULL);
    struct pw_loop* loop = pw_main_loop_get_loop(source.loop);
    pw_loop_add_signal(loop, SIGTERM, on_signal, &source);
    pw_loop_add_signal(loop, SIGINT, on_signal, &source);
    source.stream = pw_stream_new_simple(
        loop, argv[1],
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, argv[1], PW_KEY_MEDIA_TYPE,
                          "Video", NULL),
        &stream_events, &source);

    uint8_t pod[1024];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    /* One size and one rate, with no ranges, so a consumer can only take this format or fail to
       agree. */
    const struct spa_rectangle size = SPA_RECTANGLE((uint32_t)source.width, (uint32_t)source.height);
    const struct spa_fraction rate = SPA_FRACTION(15, 1);
    const struct spa_pod* params[1];
    params[0] = spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate));
    /* DRIVER makes the node start its own cycles, and MAP_BUFFERS provides the data pointer that
       on_process writes through. */
    if (pw_stream_connect(source.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, params, 1) < 0) {
        fprintf(stderr, "cannot connect the stream\n");
        return 1;
    }

    source.timer = pw_loop_add_timer(loop, on_timeout, &source);
    /* One nanosecond rather than zero, since a zero first expiry would disarm the timer. The
       interval comes to 66666666 ns, and the final false makes both times relative. */
    struct timespec first = {0, 1};
    struct timespec interval = {0, 1000000000 / 15};
    pw_loop_update_timer(loop, source.timer, &first, &interval, false);

    pw_main_loop_run(source.loop);
    /* The stream goes before the loop it was created on. */
    pw_stream_destroy(source.stream);
    pw_main_loop_destroy(source.loop);
    pw_deinit();
    return 0;
}
