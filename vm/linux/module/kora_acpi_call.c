// SPDX-License-Identifier: GPL-2.0-only OR BSD-2-Clause-Patent
/*
 * Copyright (c) 2026, the kora developers.
 *
 * Evaluates ACPI methods and named objects through the kernel's own
 * interpreter and reports the whole result, for kora vm --linux.
 *
 * /proc/kora_acpi_call (root only). A write is one call, one line:
 *
 *   PATH [ARG ...]      PATH absolute ("\_SB_.KORA"), at most 7 ARGs:
 *                       i:HEX   Integer, 1 to 16 hex digits
 *                       b:HEX   Buffer, two hex digits a byte (b: is empty)
 *                       s:HEX   String, its bytes as for b:
 *
 * The call is evaluated at once; a following read gives the result as
 * lines, the same until the next write:
 *
 *   status AE_NAME 0xCODE   the evaluation's ACPICA status; on AE_OK one
 *                           object follows, in preorder:
 *   none                    no object (a method that ended without Return)
 *   integer 0xHHHHHHHHHHHHHHHH
 *   string N | buffer N     then its N bytes as "data HEX" lines of at
 *                           most 64 bytes each
 *   package N               then its N elements
 *   reference TYPE PATH     a reference to a named object
 *   processor ID 0xPBLK LEN | power LEVEL ORDER | other TYPE
 *   timeout SECONDS         the evaluation did not return in time; every
 *                           later call is refused
 *   refused WHY             the call was not evaluated (write fails EINVAL)
 *
 * Each evaluation runs on a workqueue of its own while the writer waits
 * for it at most call_timeout seconds, so that a method that never
 * returns, or one that brings the interpreter down, ends the call with a
 * report instead of holding the caller.
 */
#include <linux/acpi.h>
#include <linux/completion.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/refcount.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/workqueue.h>

#define KORA_CALL_MAX_WRITE (1024 * 1024)
#define KORA_CALL_MAX_RESULT (64 * 1024 * 1024)
#define KORA_CALL_MAX_DEPTH 32
#define KORA_CALL_DATA_PER_LINE 64

static unsigned int call_timeout = 60;
module_param(call_timeout, uint, 0444);
MODULE_PARM_DESC(call_timeout, "Seconds a call may take before it is reported as not returning");

/* A result text that grows as it is written. */
struct text {
	char *bytes;
	size_t length, capacity;
	bool overflow;
};

static __printf(2, 3) void text_add(struct text *t, const char *format, ...)
{
	va_list args;
	int needed;

	if (t->overflow)
		return;
	for (;;) {
		size_t room = t->capacity - t->length;

		va_start(args, format);
		needed = vsnprintf(t->bytes ? t->bytes + t->length : NULL, room, format, args);
		va_end(args);
		if (needed < 0) {
			t->overflow = true;
			return;
		}
		if ((size_t)needed < room) {
			t->length += needed;
			return;
		}
		{
			size_t want = max_t(size_t, 2 * t->capacity, t->length + needed + 1);
			char *grown;

			if (want > KORA_CALL_MAX_RESULT) {
				t->overflow = true;
				return;
			}
			grown = kvrealloc(t->bytes, t->capacity, want, GFP_KERNEL);
			if (!grown) {
				t->overflow = true;
				return;
			}
			t->bytes = grown;
			t->capacity = want;
		}
	}
}

static void text_data(struct text *t, const u8 *bytes, u32 length)
{
	u32 at, i;

	for (at = 0; at < length; at += KORA_CALL_DATA_PER_LINE) {
		u32 end = min_t(u32, length, at + KORA_CALL_DATA_PER_LINE);

		text_add(t, "data ");
		for (i = at; i < end; i++)
			text_add(t, "%02x", bytes[i]);
		text_add(t, "\n");
	}
}

static void text_path(struct text *t, acpi_handle handle)
{
	struct acpi_buffer name = { ACPI_ALLOCATE_BUFFER, NULL };

	if (handle && ACPI_SUCCESS(acpi_get_name(handle, ACPI_FULL_PATHNAME, &name)) && name.pointer)
		text_add(t, "%s", (const char *)name.pointer);
	else
		text_add(t, "-");
	kfree(name.pointer);
}

static void text_object(struct text *t, const union acpi_object *o, unsigned int depth)
{
	u32 i;

	if (depth > KORA_CALL_MAX_DEPTH) {
		text_add(t, "other nested deeper than %u packages\n", KORA_CALL_MAX_DEPTH);
		return;
	}
	switch (o->type) {
	case ACPI_TYPE_INTEGER:
		text_add(t, "integer 0x%016llx\n", (unsigned long long)o->integer.value);
		break;
	case ACPI_TYPE_STRING:
		text_add(t, "string %u\n", o->string.length);
		text_data(t, (const u8 *)o->string.pointer, o->string.length);
		break;
	case ACPI_TYPE_BUFFER:
		text_add(t, "buffer %u\n", o->buffer.length);
		text_data(t, o->buffer.pointer, o->buffer.length);
		break;
	case ACPI_TYPE_PACKAGE:
		text_add(t, "package %u\n", o->package.count);
		for (i = 0; i < o->package.count; i++)
			text_object(t, &o->package.elements[i], depth + 1);
		break;
	case ACPI_TYPE_LOCAL_REFERENCE:
		text_add(t, "reference %u ", o->reference.actual_type);
		text_path(t, o->reference.handle);
		text_add(t, "\n");
		break;
	case ACPI_TYPE_PROCESSOR:
		text_add(t, "processor %u 0x%llx %u\n", o->processor.proc_id,
			 (unsigned long long)o->processor.pblk_address, o->processor.pblk_length);
		break;
	case ACPI_TYPE_POWER:
		text_add(t, "power %u %u\n", o->power_resource.system_level, o->power_resource.resource_order);
		break;
	default:
		text_add(t, "other %u\n", o->type);
		break;
	}
}

/* One evaluation, shared by the writer and the worker until both let go. */
struct evaluation {
	struct work_struct work;
	struct completion done;
	refcount_t users;
	char *path;
	union acpi_object args[ACPI_METHOD_NUM_ARGS];
	u32 count;
	u8 *data; /* the bytes of every Buffer and String argument */
	acpi_status status;
	struct acpi_buffer result;
};

static void evaluation_put(struct evaluation *e)
{
	if (!refcount_dec_and_test(&e->users))
		return;
	kfree(e->result.pointer);
	kfree(e->data);
	kfree(e->path);
	kfree(e);
}

static void evaluate(struct work_struct *work)
{
	struct evaluation *e = container_of(work, struct evaluation, work);
	struct acpi_object_list list = { e->count, e->args };

	e->result.length = ACPI_ALLOCATE_BUFFER;
	e->result.pointer = NULL;
	e->status = acpi_evaluate_object(NULL, e->path, &list, &e->result);
	complete(&e->done);
	evaluation_put(e);
}

/* Splits the call line into e; returns why it cannot, or NULL. */
static const char *parse_call(char *line, struct evaluation *e)
{
	char *word, *cursor = line;
	size_t data_used = 0, length = strlen(line);

	while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
		line[--length] = '\0';
	/* Every argument's bytes fit in half the line. */
	e->data = kmalloc(length / 2 + 1, GFP_KERNEL);
	if (!e->data)
		return "out of memory";
	word = strsep(&cursor, " ");
	if (!word || word[0] != '\\' || word[1] == '\0')
		return "the path is not absolute";
	e->path = kstrdup(word, GFP_KERNEL);
	if (!e->path)
		return "out of memory";
	while ((word = strsep(&cursor, " ")) != NULL) {
		union acpi_object *arg;
		size_t digits, i;

		if (e->count == ACPI_METHOD_NUM_ARGS)
			return "more than 7 arguments";
		if (strlen(word) < 2 || word[1] != ':')
			return "an argument is not TYPE:VALUE";
		arg = &e->args[e->count++];
		digits = strlen(word + 2);
		for (i = 0; i < digits; i++) {
			if (hex_to_bin(word[2 + i]) < 0)
				return "an argument holds a character that is no hex digit";
		}
		if (word[0] == 'i') {
			if (digits == 0 || digits > 16 || kstrtou64(word + 2, 16, &arg->integer.value))
				return "an integer is not 1 to 16 hex digits";
			arg->type = ACPI_TYPE_INTEGER;
			continue;
		}
		if (digits % 2 != 0)
			return "a buffer or string has an odd number of hex digits";
		if (word[0] != 'b' && word[0] != 's')
			return "an argument type is not i, b or s";
		for (i = 0; i < digits / 2; i++)
			e->data[data_used + i] = hex_to_bin(word[2 + 2 * i]) << 4 | hex_to_bin(word[3 + 2 * i]);
		if (word[0] == 'b') {
			arg->type = ACPI_TYPE_BUFFER;
			arg->buffer.length = digits / 2;
			arg->buffer.pointer = e->data + data_used;
		} else {
			if (memchr(e->data + data_used, 0, digits / 2))
				return "a string holds a zero byte";
			arg->type = ACPI_TYPE_STRING;
			arg->string.length = digits / 2;
			arg->string.pointer = (char *)e->data + data_used;
		}
		/* The terminating zero a String is read with. */
		data_used += digits / 2;
		e->data[data_used++] = 0;
	}
	return NULL;
}

static DEFINE_MUTEX(call_lock);
static struct workqueue_struct *call_queue;
static struct text result; /* the last call's report */
static bool stuck;         /* an evaluation has not returned */

static ssize_t call_write(struct file *file, const char __user *from, size_t count, loff_t *offset)
{
	struct evaluation *e;
	const char *refusal = NULL;
	char *line;
	ssize_t ret = count;

	if (count > KORA_CALL_MAX_WRITE)
		return -E2BIG;
	line = memdup_user_nul(from, count);
	if (IS_ERR(line))
		return PTR_ERR(line);
	e = kzalloc(sizeof(*e), GFP_KERNEL);
	if (!e) {
		kfree(line);
		return -ENOMEM;
	}
	refcount_set(&e->users, 1);
	INIT_WORK(&e->work, evaluate);
	init_completion(&e->done);

	mutex_lock(&call_lock);
	result.length = 0;
	result.overflow = false;
	if (stuck)
		refusal = "an earlier call has not returned";
	else
		refusal = parse_call(line, e);
	if (refusal) {
		text_add(&result, "refused %s\n", refusal);
		ret = -EINVAL;
	} else {
		refcount_inc(&e->users);
		queue_work(call_queue, &e->work);
		if (!wait_for_completion_timeout(&e->done, msecs_to_jiffies(call_timeout * 1000U))) {
			stuck = true;
			text_add(&result, "timeout %u\n", call_timeout);
		} else {
			text_add(&result, "status %s 0x%04x\n", acpi_format_exception(e->status), e->status);
			if (ACPI_SUCCESS(e->status)) {
				if (e->result.pointer)
					text_object(&result, e->result.pointer, 0);
				else
					text_add(&result, "none\n");
			}
		}
	}
	if (result.overflow) {
		/* Never a result cut short: say that there is none. */
		result.length = 0;
		result.overflow = false;
		text_add(&result, "refused the result is larger than %u bytes\n", KORA_CALL_MAX_RESULT);
	}
	mutex_unlock(&call_lock);
	evaluation_put(e);
	kfree(line);
	return ret;
}

static ssize_t call_read(struct file *file, char __user *to, size_t count, loff_t *offset)
{
	ssize_t ret;

	mutex_lock(&call_lock);
	ret = simple_read_from_buffer(to, count, offset, result.bytes, result.length);
	mutex_unlock(&call_lock);
	return ret;
}

static const struct proc_ops call_ops = {
	.proc_read = call_read,
	.proc_write = call_write,
	.proc_lseek = default_llseek,
};

static struct proc_dir_entry *call_entry;

static int __init kora_acpi_call_init(void)
{
	if (acpi_disabled)
		return -ENODEV;
	call_queue = alloc_ordered_workqueue("kora_acpi_call", 0);
	if (!call_queue)
		return -ENOMEM;
	call_entry = proc_create("kora_acpi_call", 0600, NULL, &call_ops);
	if (!call_entry) {
		destroy_workqueue(call_queue);
		return -ENOMEM;
	}
	return 0;
}

static void __exit kora_acpi_call_exit(void)
{
	proc_remove(call_entry);
	destroy_workqueue(call_queue);
	kvfree(result.bytes);
}

module_init(kora_acpi_call_init);
module_exit(kora_acpi_call_exit);

MODULE_DESCRIPTION("Evaluates ACPI methods through the kernel's interpreter and reports whole results");
MODULE_AUTHOR("the kora developers");
MODULE_LICENSE("Dual BSD/GPL");
